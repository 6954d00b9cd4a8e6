"""Seeded edits of a real document for the invariant scan: each edit makes
one change a user would make to a copy of the document (a cell's word, a
row deleted or inserted, a word in a content control, a text box or a
footnote, a list item inserted or deleted, edits around section and page
breaks, the first or last paragraph deleted, a paragraph inserted before a
table, two paragraphs joined or one split) and leaves every other byte of
the package as it was. The conformance run's python-docx edits
(bench/conformance.py `make_edit`) are offered beside them.

    edit(docx_bytes, kind, rng) -> (modified bytes, what was done) or None
"""
import io
import posixpath
import zipfile
from copy import deepcopy

from lxml import etree

import conformance
import conformance_read

W = conformance_read.W
MC = conformance_read.MC
qn = conformance_read.w
WORD_RE = conformance.WORD_RE
NEW_WORD = conformance.NEW_WORD
INSERTED = "The scan inserted this paragraph here."
TEXT_HOLDERS = {qn("txbxContent"), qn("tc"), qn("footnote"), qn("endnote"), qn("comment")}


def text_of(p):
    return "".join(t.text or "" for t in p.iter(qn("t")))


def own_texts(p):
    """The w:t of a paragraph that are not inside a nested story (a text box)."""
    out = []
    for t in p.iter(qn("t")):
        a = t.getparent()
        while a is not None and a is not p and a.tag not in TEXT_HOLDERS:
            a = a.getparent()
        if a is p:
            out.append(t)
    return out


def has_word(p):
    return any(WORD_RE.search(t.text or "") for t in own_texts(p))


def replace_word_in(rng, paragraphs):
    return conformance.replace_word_among(rng, [t for p in paragraphs for t in own_texts(p)])


def ancestors(el):
    a = el.getparent()
    while a is not None:
        yield a
        a = a.getparent()


def in_fallback(el):
    return any(a.tag == f"{{{MC}}}Fallback" for a in ancestors(el))


def new_paragraph(like, text):
    """A paragraph with `like`'s style, justification and list settings and one run of `text`."""
    p = etree.Element(qn("p"))
    ppr = like.find(qn("pPr")) if like is not None else None
    if ppr is not None:
        keep = deepcopy(ppr)
        for c in list(keep):
            if c.tag not in (qn("pStyle"), qn("jc"), qn("ind"), qn("spacing"), qn("numPr")):
                keep.remove(c)
        if len(keep):
            p.append(keep)
    r = etree.SubElement(p, qn("r"))
    etree.SubElement(r, qn("t")).text = text
    return p


def top_paragraphs(body):
    return [e for e in body if e.tag == qn("p")]


def plain_top(body):
    """Body paragraphs with words of their own and no section break."""
    return [p for p in top_paragraphs(body) if has_word(p) and p.find(f"{qn('pPr')}/{qn('sectPr')}") is None]


# Each edit takes the main part's root, the notes' roots and a random
# source; it changes the trees in place and returns what it did, or None.

def edit_cell_word(root, notes, rng):
    cells = [p for p in root.iter(qn("p")) if any(a.tag == qn("tc") for a in ancestors(p))
             and not in_fallback(p) and has_word(p)]
    done = replace_word_in(rng, [rng.choice(cells)]) if cells else None
    return done and f"cell word {done[0]!r} -> {done[1]!r}"


def tables_rows(root, least):
    out = []
    for tbl in root.iter(qn("tbl")):
        if in_fallback(tbl):
            continue
        rows = tbl.findall(qn("tr"))
        if len(rows) >= least:
            out.extend(rows)
    return out


def edit_row_delete(root, notes, rng):
    rows = tables_rows(root, 2)
    if not rows:
        return None
    row = rng.choice(rows)
    what = f"row {text_of(row)[:50]!r} deleted"
    row.getparent().remove(row)
    return what


def edit_row_insert(root, notes, rng):
    rows = tables_rows(root, 1)
    if not rows:
        return None
    row = rng.choice(rows)
    new = deepcopy(row)
    for n, tc in enumerate(new.findall(qn("tc"))):
        paragraphs = tc.findall(qn("p"))
        for p in paragraphs[1:]:
            tc.remove(p)
        if paragraphs:
            p = paragraphs[0]
            for c in list(p):
                if c.tag != qn("pPr"):
                    p.remove(c)
            r = etree.SubElement(p, qn("r"))
            etree.SubElement(r, qn("t")).text = f"Inserted cell {n + 1}"
        for nested in tc.findall(qn("tbl")):
            tc.remove(nested)
        if tc.find(qn("p")) is None:
            etree.SubElement(tc, qn("p"))
    row.addnext(new)
    return f"row inserted after {text_of(row)[:50]!r}"


def edit_sdt_word(root, notes, rng):
    inside = [p for p in root.iter(qn("p")) if any(a.tag == qn("sdtContent") for a in ancestors(p))
              and not in_fallback(p) and has_word(p)]
    inline = [p for p in root.iter(qn("p")) if not in_fallback(p)
              and any(any(a.tag == qn("sdtContent") for a in ancestors(t)) for t in own_texts(p))]
    pool = inside + [p for p in inline if p not in inside]
    if not pool:
        return None
    p = rng.choice(pool)
    texts = [t for t in own_texts(p) if any(a.tag == qn("sdtContent") for a in ancestors(t))]
    choices = [(t, m) for t in texts for m in WORD_RE.finditer(t.text or "")]
    if not choices:
        return None
    t, m = rng.choice(choices)
    old = m.group()
    t.text = t.text[:m.start()] + (NEW_WORD if old[0].isupper() else NEW_WORD.lower()) + t.text[m.end():]
    return f"content control word {old!r} replaced"


def edit_textbox_word(root, notes, rng):
    boxes = [b for b in root.iter(qn("txbxContent")) if not in_fallback(b)]
    choices = []
    for b in boxes:
        for i, p in enumerate(b.iter(qn("p"))):
            for t in own_texts(p):
                for m in WORD_RE.finditer(t.text or ""):
                    choices.append((b, i, m.group()))
    if not choices:
        return None
    box, index, old = rng.choice(choices)
    new = NEW_WORD if old[0].isupper() else NEW_WORD.lower()
    # A drawing's text box is written twice (the drawing and its VML
    # fallback): both copies get the same edit.
    holder = next((a for a in ancestors(box) if a.tag == f"{{{MC}}}AlternateContent"), None)
    copies = [box] if holder is None else list(holder.iter(qn("txbxContent")))
    for b in copies:
        paragraphs = list(b.iter(qn("p")))
        if index < len(paragraphs):
            for t in own_texts(paragraphs[index]):
                if old in (t.text or ""):
                    t.text = t.text.replace(old, new, 1)
                    break
    return f"text box word {old!r} replaced"


def edit_footnote_word(root, notes, rng):
    pool = [p for tree in notes for note in tree if note.get(qn("type")) in (None, "normal")
            for p in note.iter(qn("p")) if has_word(p)]
    done = replace_word_in(rng, [rng.choice(pool)]) if pool else None
    return done and f"note word {done[0]!r} replaced"


def list_items(root):
    return [p for p in root.iter(qn("p")) if p.find(f"{qn('pPr')}/{qn('numPr')}") is not None
            and not in_fallback(p) and has_word(p)]


def edit_list_insert(root, notes, rng):
    items = list_items(root)
    if not items:
        return None
    after = rng.choice(items)
    after.addnext(new_paragraph(after, "An inserted list item."))
    return f"list item inserted after {text_of(after)[:50]!r}"


def edit_list_delete(root, notes, rng):
    items = [p for p in list_items(root) if p.find(f"{qn('pPr')}/{qn('sectPr')}") is None]
    if not items:
        return None
    p = rng.choice(items)
    p.getparent().remove(p)
    return f"list item {text_of(p)[:50]!r} deleted"


def section_paragraphs(root):
    body = root.find(qn("body"))
    return [p for p in top_paragraphs(body) if p.find(f"{qn('pPr')}/{qn('sectPr')}") is not None]


def edit_section_insert(root, notes, rng):
    marks = section_paragraphs(root)
    if not marks:
        return None
    p = rng.choice(marks)
    p.addnext(new_paragraph(None, INSERTED))
    return f"paragraph inserted after the section break of {text_of(p)[:40]!r}"


def edit_section_word(root, notes, rng):
    body = root.find(qn("body"))
    marks = section_paragraphs(root)
    # The section's closing paragraph, or the paragraph just before it.
    pool = []
    for p in marks:
        pool.append(p)
        prev = p.getprevious()
        if prev is not None and prev.tag == qn("p"):
            pool.append(prev)
    pool = [p for p in pool if has_word(p)]
    if not pool:
        return None
    done = replace_word_in(rng, [rng.choice(pool)])
    return done and f"word {done[0]!r} by a section break replaced"


def edit_section_before_delete(root, notes, rng):
    pool = []
    for p in section_paragraphs(root):
        prev = p.getprevious()
        if prev is not None and prev.tag == qn("p") and prev.find(f"{qn('pPr')}/{qn('sectPr')}") is None:
            pool.append(prev)
    if not pool:
        return None
    p = rng.choice(pool)
    p.getparent().remove(p)
    return f"paragraph {text_of(p)[:40]!r} before a section break deleted"


def page_breaks(root):
    return [br for br in root.iter(qn("br")) if br.get(qn("type")) == "page" and not in_fallback(br)]


def edit_page_break_drop(root, notes, rng):
    brs = page_breaks(root)
    if not brs:
        return None
    br = rng.choice(brs)
    br.getparent().remove(br)
    return "a page break removed"


def edit_page_break_paragraph_delete(root, notes, rng):
    body = root.find(qn("body"))
    pool = [p for p in top_paragraphs(body) if any(br.get(qn("type")) == "page" for br in p.iter(qn("br")))
            and p.find(f"{qn('pPr')}/{qn('sectPr')}") is None]
    if not pool or len(top_paragraphs(body)) < 2:
        return None
    p = rng.choice(pool)
    p.getparent().remove(p)
    return f"page-break paragraph {text_of(p)[:40]!r} deleted"


def edit_page_break_insert(root, notes, rng):
    body = root.find(qn("body"))
    pool = plain_top(body)
    if not pool:
        return None
    p = rng.choice(pool)
    new = etree.Element(qn("p"))
    r = etree.SubElement(new, qn("r"))
    etree.SubElement(r, qn("br")).set(qn("type"), "page")
    p.addprevious(new)
    return f"page break inserted before {text_of(p)[:40]!r}"


def edit_first_delete(root, notes, rng):
    body = root.find(qn("body"))
    first = next(iter(body), None)
    if first is None or first.tag != qn("p") or len(top_paragraphs(body)) < 2 \
            or first.find(f"{qn('pPr')}/{qn('sectPr')}") is not None:
        return None
    body.remove(first)
    return f"first paragraph {text_of(first)[:40]!r} deleted"


def edit_last_delete(root, notes, rng):
    body = root.find(qn("body"))
    paragraphs = top_paragraphs(body)
    if len(paragraphs) < 2:
        return None
    last = paragraphs[-1]
    if last.find(f"{qn('pPr')}/{qn('sectPr')}") is not None:
        return None
    body.remove(last)
    return f"last paragraph {text_of(last)[:40]!r} deleted"


def edit_first_insert(root, notes, rng):
    body = root.find(qn("body"))
    first = next(iter(body), None)
    if first is None:
        return None
    first.addprevious(new_paragraph(first if first.tag == qn("p") else None, INSERTED))
    return "paragraph inserted first"


def edit_last_insert(root, notes, rng):
    body = root.find(qn("body"))
    paragraphs = top_paragraphs(body)
    last = body[-1] if len(body) else None
    new = new_paragraph(paragraphs[-1] if paragraphs else None, INSERTED)
    if last is not None and last.tag == qn("sectPr"):
        last.addprevious(new)
    else:
        body.append(new)
    return "paragraph inserted last"


def edit_before_table(root, notes, rng):
    body = root.find(qn("body"))
    tables = [e for e in body if e.tag == qn("tbl")]
    if not tables:
        return None
    tbl = rng.choice(tables)
    tbl.addprevious(new_paragraph(None, INSERTED))
    return "paragraph inserted before a table"


def edit_join(root, notes, rng):
    body = root.find(qn("body"))
    items = list(body)
    pool = [(a, b) for a, b in zip(items, items[1:]) if a.tag == qn("p") and b.tag == qn("p")
            and has_word(a) and has_word(b) and a.find(f"{qn('pPr')}/{qn('sectPr')}") is None]
    if not pool:
        return None
    a, b = rng.choice(pool)
    for c in list(b):
        if c.tag != qn("pPr"):
            a.append(c)
    ppr = b.find(qn("pPr"))
    sect = None if ppr is None else ppr.find(qn("sectPr"))
    if sect is not None:  # the second paragraph's section break stays with the joined one
        appr = a.find(qn("pPr"))
        if appr is None:
            appr = etree.Element(qn("pPr"))
            a.insert(0, appr)
        appr.append(sect)
    body.remove(b)
    return f"paragraphs {text_of(a)[:30]!r} joined"


def edit_split(root, notes, rng):
    body = root.find(qn("body"))
    choices = []
    for p in plain_top(body):
        for t in p.findall(f"{qn('r')}/{qn('t')}"):
            text = t.text or ""
            for i, ch in enumerate(text):
                if ch == " " and 0 < i < len(text) - 1:
                    choices.append((p, t, i))
    if not choices:
        return None
    p, t, i = rng.choice(choices)
    r = t.getparent()
    kids = list(r)
    # The new paragraph holds the rest of the run and every later sibling of it.
    rest = etree.Element(qn("r"))
    rpr = r.find(qn("rPr"))
    if rpr is not None:
        rest.append(deepcopy(rpr))
    tail = etree.SubElement(rest, qn("t"))
    tail.text = t.text[i + 1:]
    tail.set("{http://www.w3.org/XML/1998/namespace}space", "preserve")
    for c in kids[kids.index(t) + 1:]:
        rest.append(c)
    t.text = t.text[:i]
    t.set("{http://www.w3.org/XML/1998/namespace}space", "preserve")
    new = etree.Element(qn("p"))
    ppr = p.find(qn("pPr"))
    if ppr is not None:
        new.append(deepcopy(ppr))
    new.append(rest)
    n = r.getnext()
    while n is not None:
        following = n.getnext()
        new.append(n)
        n = following
    p.addnext(new)
    return f"paragraph {text_of(p)[:30]!r} split"


EDITS = {
    "cell-word": edit_cell_word,
    "row-delete": edit_row_delete,
    "row-insert": edit_row_insert,
    "sdt-word": edit_sdt_word,
    "textbox-word": edit_textbox_word,
    "footnote-word": edit_footnote_word,
    "list-insert": edit_list_insert,
    "list-delete": edit_list_delete,
    "section-insert": edit_section_insert,
    "section-word": edit_section_word,
    "section-before-delete": edit_section_before_delete,
    "page-break-drop": edit_page_break_drop,
    "page-break-paragraph-delete": edit_page_break_paragraph_delete,
    "page-break-insert": edit_page_break_insert,
    "first-delete": edit_first_delete,
    "last-delete": edit_last_delete,
    "first-insert": edit_first_insert,
    "last-insert": edit_last_insert,
    "before-table": edit_before_table,
    "join": edit_join,
    "split": edit_split,
}
# The conformance run's own python-docx edits, by their names there.
CONFORMANCE = tuple(f"conformance-{k}" for k in conformance.EDITS)
KINDS = tuple(EDITS) + CONFORMANCE


def _note_parts(z, main_name):
    folder = posixpath.dirname(main_name)
    rels = posixpath.join(folder, "_rels", posixpath.basename(main_name) + ".rels")
    out = []
    if rels in z.namelist():
        for r in conformance_read._parse(z.read(rels)).iter(f"{{{conformance_read.REL}}}Relationship"):
            kind = r.get("Type", "").rsplit("/", 1)[-1]
            if kind in ("footnotes", "endnotes") and r.get("TargetMode") != "External":
                part = posixpath.normpath(posixpath.join(folder, r.get("Target", "")))
                if part in z.namelist():
                    out.append(part)
    return out


def prune_notes(root, notes):
    """Removes the notes no reference of the main part names; the names of
    the note parts that lost one."""
    referenced = {(ref.tag, ref.get(qn("id"))) for ref in root.iter(qn("footnoteReference"), qn("endnoteReference"))}
    out = set()
    for name, tree in notes.items():
        for note in list(tree):
            if note.tag not in (qn("footnote"), qn("endnote")) or note.get(qn("type")) not in (None, "normal"):
                continue
            ref = qn("footnoteReference") if note.tag == qn("footnote") else qn("endnoteReference")
            if (ref, note.get(qn("id"))) not in referenced:
                tree.remove(note)
                out.add(name)
    return out


def _serialise(root):
    return etree.tostring(root, xml_declaration=True, encoding="UTF-8", standalone=True)


def edit(docx_bytes, kind, rng):
    """The document with one edit of `kind`, or None where it has no place
    for one: (modified bytes, what was done)."""
    if kind in CONFORMANCE:
        return conformance.make_edit(docx_bytes, kind.split("-", 1)[1], rng)
    main_name, main = conformance_read.main_part(docx_bytes)
    root = conformance_read._parse(main)
    if root.find(qn("body")) is None:
        return None
    with zipfile.ZipFile(io.BytesIO(docx_bytes)) as z:
        note_names = _note_parts(z, main_name)
        notes = {n: conformance_read._parse(z.read(n)) for n in note_names}
        what = EDITS[kind](root, list(notes.values()), rng)
        if not what:
            return None
        changed = {main_name: _serialise(root)}
        # A note whose reference went with the edit goes too, as it does
        # where a user deletes the text that holds the reference.
        pruned = prune_notes(root, notes)
        changed.update({n: _serialise(t) for n, t in notes.items() if kind == "footnote-word" or n in pruned})
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
            for info in z.infolist():
                dst.writestr(info, changed.get(info.filename, z.read(info.filename)))
    return out.getvalue(), what
