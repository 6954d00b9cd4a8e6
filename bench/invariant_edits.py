"""Seeded edits of a real document for the invariant scan: each edit makes
one change a user would make to a copy of the document (a cell's word, a
row deleted or inserted, a word in a content control, a text box or a
footnote, a list item inserted or deleted, edits around section and page
breaks, the first or last paragraph deleted, a paragraph inserted before a
table, two paragraphs joined or one split, a paragraph moved a few
paragraphs down, a word made bold or italic, a hyperlink's word, a table
deleted or inserted, a picture's paragraph deleted, two cells merged or a
merged cell split, a heading's level, a list item's level, a commented
word, a header's or footer's word, a paragraph's text replaced whole) and
leaves every other byte of the package as it was. The conformance run's python-docx edits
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


# Edits a reviewer of contracts meets beyond those above: a paragraph cut
# and pasted a few paragraphs down, a word made bold or italic, a word of a
# hyperlink, a whole table deleted or a table inserted, a picture's paragraph
# deleted, two cells merged or a merged cell split, a heading's level, a list
# item's level, a word under a comment, a word of a header or footer, and a
# paragraph's text replaced whole.

def edit_move(root, notes, rng):
    body = root.find(qn("body"))
    pool = plain_top(body)
    if len(pool) < 4:
        return None
    i = rng.randrange(len(pool) - 3)
    p, after = pool[i], pool[i + rng.randint(2, 3)]
    after.addnext(p)
    return f"paragraph {text_of(p)[:40]!r} moved below {text_of(after)[:30]!r}"


def _style_sets(styles, style_id, tag):
    """Whether the paragraph style `style_id` (or the default paragraph
    style where none is named), its bases or the document defaults state
    the run property `tag`."""
    if styles is None:
        return False
    by_id = {s.get(qn("styleId")): s for s in styles.iter(qn("style")) if s.get(qn("type")) == "paragraph"}
    if style_id is None:
        style_id = next((i for i, s in by_id.items() if s.get(qn("default")) in ("1", "true", "on")), None)
    seen = set()
    while style_id in by_id and style_id not in seen:
        seen.add(style_id)
        if by_id[style_id].find(f"{qn('rPr')}/{qn(tag)}") is not None:
            return True
        based = by_id[style_id].find(qn("basedOn"))
        style_id = based.get(qn("val")) if based is not None else None
    return styles.find(f"{qn('docDefaults')}/{qn('rPrDefault')}/{qn('rPr')}/{qn(tag)}") is not None


def _format_word(root, styles, rng, tag):
    """Puts one word of a body run in a run of its own with `tag` set, where
    neither the run nor its paragraph's style states `tag` and the run has
    no character style."""
    choices = []
    for p in plain_top(root.find(qn("body"))):
        style = p.find(f"{qn('pPr')}/{qn('pStyle')}")
        if _style_sets(styles, style.get(qn("val")) if style is not None else None, tag):
            continue
        for r in p.findall(qn("r")):
            rpr = r.find(qn("rPr"))
            if rpr is not None and (rpr.find(qn(tag)) is not None or rpr.find(qn("rStyle")) is not None):
                continue
            ts = r.findall(qn("t"))
            if len(ts) == 1 and len(r) == len(ts) + (rpr is not None):
                choices.extend((r, ts[0], m) for m in WORD_RE.finditer(ts[0].text or ""))
    if not choices:
        return None
    r, t, m = rng.choice(choices)
    text = t.text
    pieces = [text[:m.start()], m.group(), text[m.end():]]
    runs = []
    for n, piece in enumerate(pieces):
        if not piece:
            continue
        new = deepcopy(r)
        nt = new.find(qn("t"))
        nt.text = piece
        nt.set("{http://www.w3.org/XML/1998/namespace}space", "preserve")
        if n == 1:
            rpr = new.find(qn("rPr"))
            if rpr is None:
                rpr = etree.Element(qn("rPr"))
                new.insert(0, rpr)
            # Where the schema's order puts it: after the style and fonts.
            flag = etree.Element(qn(tag))
            later = [c for c in rpr if c.tag not in (qn("rStyle"), qn("rFonts"), qn("b"), qn("bCs"), qn("i"))]
            (later[0].addprevious(flag) if later else rpr.append(flag))
        runs.append(new)
    for new in runs:
        r.addprevious(new)
    r.getparent().remove(r)
    return m.group()


def edit_bold_word(root, parts, rng):
    word = _format_word(root, parts.get("styles"), rng, "b")
    return word and (f"word {word!r} made bold", ())


def edit_italic_word(root, parts, rng):
    word = _format_word(root, parts.get("styles"), rng, "i")
    return word and (f"word {word!r} made italic", ())


def edit_link_word(root, notes, rng):
    texts = [t for link in root.iter(qn("hyperlink")) if not in_fallback(link) for t in link.iter(qn("t"))]
    done = conformance.replace_word_among(rng, texts)
    return done and f"hyperlink word {done[0]!r} replaced"


def edit_table_delete(root, notes, rng):
    body = root.find(qn("body"))
    tables = [e for e in body if e.tag == qn("tbl")]
    if not tables or not top_paragraphs(body):
        return None
    tbl = rng.choice(tables)
    what = f"table {text_of(tbl)[:40]!r} deleted"
    body.remove(tbl)
    return what


def new_table(rows, columns, width=2400):
    tbl = etree.Element(qn("tbl"))
    tpr = etree.SubElement(tbl, qn("tblPr"))
    etree.SubElement(tpr, qn("tblW"), {qn("w"): "0", qn("type"): "auto"})
    borders = etree.SubElement(tpr, qn("tblBorders"))
    for side in ("top", "left", "bottom", "right", "insideH", "insideV"):
        etree.SubElement(borders, qn(side), {qn("val"): "single", qn("sz"): "4", qn("space"): "0",
                                             qn("color"): "auto"})
    grid = etree.SubElement(tbl, qn("tblGrid"))
    for _ in range(columns):
        etree.SubElement(grid, qn("gridCol"), {qn("w"): str(width)})
    for i in range(rows):
        tr = etree.SubElement(tbl, qn("tr"))
        for j in range(columns):
            tc = etree.SubElement(tr, qn("tc"))
            tcpr = etree.SubElement(tc, qn("tcPr"))
            etree.SubElement(tcpr, qn("tcW"), {qn("w"): str(width), qn("type"): "dxa"})
            tc.append(new_paragraph(None, f"Inserted table cell {i + 1}.{j + 1}"))
    return tbl


def edit_table_insert(root, notes, rng):
    body = root.find(qn("body"))
    # Between two paragraphs, so the table neither ends the body nor joins
    # another, and after a paragraph whose mark is no tracked change (a
    # deleted mark before a table joins nothing).
    pool = [p for p in plain_top(body) if p.getnext() is not None and p.getnext().tag == qn("p")
            and p.find(f"{qn('pPr')}/{qn('rPr')}/{qn('del')}") is None
            and p.find(f"{qn('pPr')}/{qn('rPr')}/{qn('ins')}") is None]
    if not pool:
        return None
    p = rng.choice(pool)
    p.addnext(new_table(2, 2))
    return f"table inserted after {text_of(p)[:40]!r}"


def edit_picture_delete(root, notes, rng):
    body = root.find(qn("body"))
    pool = [p for p in top_paragraphs(body) if p.find(f"{qn('pPr')}/{qn('sectPr')}") is None
            and any(True for _ in p.iter(qn("drawing"), qn("pict")))]
    if not pool or len(top_paragraphs(body)) < 2:
        return None
    p = rng.choice(pool)
    p.getparent().remove(p)
    return f"picture paragraph {text_of(p)[:40]!r} deleted"


def _span(tc):
    span = tc.find(f"{qn('tcPr')}/{qn('gridSpan')}")
    try:
        return int(span.get(qn("val"))) if span is not None else 1
    except (TypeError, ValueError):
        return None


def _plain_cell(tc):
    tcpr = tc.find(qn("tcPr"))
    return _span(tc) is not None and (tcpr is None or (tcpr.find(qn("vMerge")) is None
                                                        and tcpr.find(qn("hMerge")) is None))


def _set_span(tc, span):
    tcpr = tc.find(qn("tcPr"))
    if tcpr is None:
        tcpr = etree.Element(qn("tcPr"))
        tc.insert(0, tcpr)
    old = tcpr.find(qn("gridSpan"))
    if old is not None:
        tcpr.remove(old)
    if span > 1:
        new = etree.Element(qn("gridSpan"), {qn("val"): str(span)})
        width = tcpr.find(qn("tcW"))
        cnf = tcpr.find(qn("cnfStyle"))
        anchor = width if width is not None else cnf
        (anchor.addnext(new) if anchor is not None else tcpr.insert(0, new))


def _width(tc):
    w = tc.find(f"{qn('tcPr')}/{qn('tcW')}")
    try:
        return int(w.get(qn("w"))) if w is not None and w.get(qn("type")) in (None, "dxa") else None
    except (TypeError, ValueError):
        return None


def edit_cell_merge(root, notes, rng):
    pool = []
    for tr in root.iter(qn("tr")):
        if in_fallback(tr):
            continue
        cells = tr.findall(qn("tc"))
        pool.extend((a, b) for a, b in zip(cells, cells[1:]) if _plain_cell(a) and _plain_cell(b))
    if not pool:
        return None
    a, b = rng.choice(pool)
    _set_span(a, _span(a) + _span(b))
    wa, wb = _width(a), _width(b)
    if wa is not None and wb is not None:
        a.find(f"{qn('tcPr')}/{qn('tcW')}").set(qn("w"), str(wa + wb))
    # Word keeps the second cell's paragraphs below the first's, dropping
    # the empty ones.
    for c in b:
        if c.tag != qn("tcPr") and not (c.tag == qn("p") and not text_of(c)):
            a.append(c)
    b.getparent().remove(b)
    return f"cells {text_of(a)[:30]!r} merged"


def edit_cell_split(root, notes, rng):
    pool = [tc for tc in root.iter(qn("tc")) if not in_fallback(tc) and _plain_cell(tc) and _span(tc) >= 2]
    if not pool:
        return None
    tc = rng.choice(pool)
    span = _span(tc)
    new = deepcopy(tc)
    for c in list(new):
        if c.tag != qn("tcPr"):
            new.remove(c)
    first = tc.find(qn("p"))
    empty = new_paragraph(first, "")
    empty.remove(empty.find(qn("r")))
    new.append(empty)
    _set_span(tc, span - 1)
    _set_span(new, 1)
    w = _width(tc)
    if w is not None:
        tc.find(f"{qn('tcPr')}/{qn('tcW')}").set(qn("w"), str(w - w // span))
        new.find(f"{qn('tcPr')}/{qn('tcW')}").set(qn("w"), str(w // span))
    tc.addnext(new)
    return f"cell {text_of(tc)[:30]!r} split"


def _heading_styles(styles):
    """{level: style id} of the styles named "heading N"."""
    out = {}
    if styles is None:
        return out
    for s in styles.iter(qn("style")):
        name = s.find(qn("name"))
        val = (name.get(qn("val")) or "").lower() if name is not None else ""
        if s.get(qn("type")) == "paragraph" and val.startswith("heading ") and val[8:].isdigit():
            out.setdefault(int(val[8:]), s.get(qn("styleId")))
    return out


def edit_heading_style(root, parts, rng):
    levels = _heading_styles(parts.get("styles"))
    by_id = {v: k for k, v in levels.items()}
    pool = []
    for p in root.iter(qn("p")):
        style = p.find(f"{qn('pPr')}/{qn('pStyle')}")
        level = by_id.get(style.get(qn("val"))) if style is not None else None
        if level is not None and not in_fallback(p) and has_word(p):
            other = levels.get(level + 1, levels.get(level - 1))
            if other:
                pool.append((p, style, other))
    if not pool:
        return None
    p, style, other = rng.choice(pool)
    what = f"heading {text_of(p)[:30]!r} restyled {style.get(qn('val'))} -> {other}"
    style.set(qn("val"), other)
    return what, ()


def edit_list_level(root, notes, rng):
    pool = []
    for p in list_items(root):
        num = p.find(f"{qn('pPr')}/{qn('numPr')}")
        nid = num.find(qn("numId"))
        if nid is None or nid.get(qn("val")) == "0":
            continue
        lvl = num.find(qn("ilvl"))
        try:
            level = int(lvl.get(qn("val"))) if lvl is not None else 0
        except (TypeError, ValueError):
            continue
        if level < 8:
            pool.append((num, lvl, level))
    if not pool:
        return None
    num, lvl, level = rng.choice(pool)
    if lvl is None:
        lvl = etree.Element(qn("ilvl"))
        num.insert(0, lvl)
    lvl.set(qn("val"), str(level + 1))
    return f"list item {text_of(num.getparent().getparent())[:30]!r} indented to level {level + 1}"


def edit_comment_word(root, notes, rng):
    """A word of the body's text that a comment's range holds."""
    body = root.find(qn("body"))
    open_ids, texts = set(), []
    for el in body.iter(qn("commentRangeStart"), qn("commentRangeEnd"), qn("t")):
        if el.tag == qn("commentRangeStart"):
            open_ids.add(el.get(qn("id")))
        elif el.tag == qn("commentRangeEnd"):
            open_ids.discard(el.get(qn("id")))
        elif open_ids and not in_fallback(el) and el.getparent().tag == qn("r"):
            texts.append(el)
    done = conformance.replace_word_among(rng, texts)
    return done and f"commented word {done[0]!r} replaced"


def edit_header_word(root, parts, rng):
    texts = [(name, t) for name, tree in parts.get("headers", {}).items()
             for t in tree.iter(qn("t")) if not in_fallback(t)]
    choices = [(name, t) for name, t in texts if WORD_RE.search(t.text or "")]
    if not choices:
        return None
    name, t = rng.choice(choices)
    done = conformance.replace_word_among(rng, [t])
    return f"{posixpath.basename(name)} word {done[0]!r} replaced", (name,)


REPLACED = "The scan replaced this paragraph's text whole."


def edit_paragraph_replace(root, notes, rng):
    body = root.find(qn("body"))
    pool = [p for p in plain_top(body) if conformance.simple_paragraph(p) and p.find(qn("r")) is not None]
    if not pool:
        return None
    p = rng.choice(pool)
    what = f"paragraph {text_of(p)[:40]!r} replaced whole"
    first = p.find(qn("r"))
    rpr = first.find(qn("rPr"))
    for c in list(p):
        if c.tag != qn("pPr"):
            p.remove(c)
    r = etree.SubElement(p, qn("r"))
    if rpr is not None:
        r.append(rpr)
    etree.SubElement(r, qn("t")).text = REPLACED
    return what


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
    "move": edit_move,
    "link-word": edit_link_word,
    "table-delete": edit_table_delete,
    "table-insert": edit_table_insert,
    "picture-delete": edit_picture_delete,
    "cell-merge": edit_cell_merge,
    "cell-split": edit_cell_split,
    "list-level": edit_list_level,
    "comment-word": edit_comment_word,
    "paragraph-replace": edit_paragraph_replace,
}
# Edits that read or change another part than the main one: each takes the
# main part's root, {"styles": the styles' root or None, "headers": {part
# name: root} of the headers and footers} and a random source, and returns
# (what it did, the names of the parts it changed) or None.
PART_EDITS = {
    "bold-word": edit_bold_word,
    "italic-word": edit_italic_word,
    "heading-style": edit_heading_style,
    "header-word": edit_header_word,
}
# The conformance run's own python-docx edits, by their names there.
CONFORMANCE = tuple(f"conformance-{k}" for k in conformance.EDITS)
KINDS = tuple(EDITS) + tuple(PART_EDITS) + CONFORMANCE


def _note_parts(z, main_name, kinds=("footnotes", "endnotes"), ids=None):
    """The parts the main part names by a relationship of `kinds` (of the
    relationship ids `ids` alone where they are given)."""
    folder = posixpath.dirname(main_name)
    rels = posixpath.join(folder, "_rels", posixpath.basename(main_name) + ".rels")
    out = []
    if rels in z.namelist():
        for r in conformance_read._parse(z.read(rels)).iter(f"{{{conformance_read.REL}}}Relationship"):
            kind = r.get("Type", "").rsplit("/", 1)[-1]
            if kind in kinds and r.get("TargetMode") != "External" and (ids is None or r.get("Id") in ids):
                part = posixpath.normpath(posixpath.join(folder, r.get("Target", "")))
                if part in z.namelist() and part not in out:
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
        changed = {}
        if kind in PART_EDITS:
            styles = _note_parts(z, main_name, ("styles",))
            # The headers and footers a section shows: an edit of another shows nowhere.
            shown_ids = {ref.get(f"{{{conformance_read.RELS_NS['r']}}}id")
                         for ref in root.iter(qn("headerReference"), qn("footerReference"))}
            parts = {"styles": conformance_read._parse(z.read(styles[0])) if styles else None,
                     "headers": {n: conformance_read._parse(z.read(n))
                                 for n in _note_parts(z, main_name, ("header", "footer"), shown_ids)}}
            done = PART_EDITS[kind](root, parts, rng)
            if not done:
                return None
            what = done[0]
            changed.update({n: _serialise(parts["headers"][n]) for n in done[1]})
        else:
            what = EDITS[kind](root, list(notes.values()), rng)
        if not what:
            return None
        changed[main_name] = _serialise(root)
        # A note whose reference went with the edit goes too, as it does
        # where a user deletes the text that holds the reference.
        pruned = prune_notes(root, notes)
        changed.update({n: _serialise(t) for n, t in notes.items() if kind == "footnote-word" or n in pruned})
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
            for info in z.infolist():
                dst.writestr(info, changed.get(info.filename, z.read(info.filename)))
    return out.getvalue(), what
