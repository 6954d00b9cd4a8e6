"""An independent reading of a DOCX's body paragraphs, used by the conformance
run to check redlines without asking the engine: the main document part is
read with lxml, tracked changes accepted, or the changes of one author
rejected and all others accepted.

    paragraphs(docx_bytes)                      # every change accepted
    paragraphs(docx_bytes, reject="Author")     # Author's changes rejected
"""
import functools
import hashlib
import io
import posixpath
import re
import zipfile

from lxml import etree

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
REL = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE_DOCUMENT = re.compile(r"/officeDocument$")


def w(name):
    return f"{{{W}}}{name}"


INSERTS = {w("ins"), w("moveTo")}
DELETES = {w("del"), w("moveFrom")}
SKIPPED = {w("pPr"), w("rPr"), w("sdtPr"), w("sectPr"), w("tblPr"), w("tblGrid"), w("trPr"), w("tcPr"),
           w("instrText"), w("delInstrText"), w("tblPrEx"), f"{{{MC}}}Fallback"}
CHARS = {w("tab"): "\t", w("br"): "\n", w("cr"): "\n", w("noBreakHyphen"): "-", w("ptab"): "\t"}
CONTAINERS = {w("tc"), w("txbxContent"), w("body"), w("comment"), w("footnote"), w("endnote")}
# Content that shows without text: a paragraph holding it stands in its
# story even when its mark goes and no paragraph follows to take it.
SHOWN = {w("commentReference"), w("footnoteReference"), w("endnoteReference"), w("drawing"), w("pict"), w("object")}


def symbol_character(sym):
    """The character a w:sym shows (its w:char, one to four hex digits);
    empty for none."""
    code = sym.get(w("char"), "")
    try:
        value = int(code, 16) if 0 < len(code) <= 4 else 0
    except ValueError:
        return ""
    return chr(value) if value > 0x20 and not 0xD800 <= value <= 0xDFFF else ""


def main_part(docx):
    """The name and bytes of the main document part, found through the
    package relationships (word/document.xml when they say nothing)."""
    with zipfile.ZipFile(io.BytesIO(docx)) as z:
        names = set(z.namelist())
        target = "word/document.xml"
        if "_rels/.rels" in names:
            rels = etree.fromstring(z.read("_rels/.rels"))
            for r in rels.iter(f"{{{REL}}}Relationship"):
                if OFFICE_DOCUMENT.search(r.get("Type", "")) and r.get("TargetMode") != "External":
                    target = posixpath.normpath(r.get("Target", "").lstrip("/"))
                    break
        return target, z.read(target)


RELS_NS = {"r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships"}
R_ID = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"


def _parse(data):
    return etree.fromstring(data, etree.XMLParser(huge_tree=True))


def stories(docx, reject=None):
    """Every story's paragraphs, read as `paragraphs` reads the body: "body",
    "header:KIND:N" and "footer:KIND:N" for section N's references, and
    "footnotes" and "endnotes" (the notes in part order, separators left out)."""
    name, main = main_part(docx)
    root = _parse(main)
    out = {"body": paragraphs(docx, reject)}
    folder = posixpath.dirname(name)
    rels_name = posixpath.join(folder, "_rels", posixpath.basename(name) + ".rels")
    with zipfile.ZipFile(io.BytesIO(docx)) as z:
        names = set(z.namelist())
        targets, types = {}, {}
        if rels_name in names:
            for r in _parse(z.read(rels_name)).iter(f"{{{REL}}}Relationship"):
                if r.get("TargetMode") == "External":
                    continue
                part = posixpath.normpath(posixpath.join(folder, r.get("Target", "")))
                targets[r.get("Id")] = part
                types.setdefault(r.get("Type", "").rsplit("/", 1)[-1], []).append(part)

        def read(part):
            if part not in names:
                return None
            reader = _Reader(reject)
            reader.blocks(_parse(z.read(part)))
            reader.flush()
            return reader.out

        body = root.find(w("body"))
        # A section ends at a paragraph mark this reading keeps, or at the body's end.
        marks = _Reader(reject)
        sections = [] if body is None else [
            e for e in body.iter(w("sectPr"))
            # The old settings kept in a w:sectPrChange are no section of their own.
            if e.getparent() is body
            or (e.getparent().tag == w("pPr") and e.getparent().getparent().tag == w("p")
                and not marks.mark_removed(e.getparent().getparent()))]
        for n, sect in enumerate(sections):
            for ref in sect:
                if ref.tag in (w("headerReference"), w("footerReference")):
                    kind = "header" if ref.tag == w("headerReference") else "footer"
                    got = read(targets.get(ref.get(R_ID), ""))
                    if got is not None:
                        out[f"{kind}:{ref.get(w('type'), 'default')}:{n}"] = got
        for kind, tag in (("footnotes", "footnote"), ("endnotes", "endnote")):
            for part in types.get(kind, [])[:1]:
                if part in names:
                    reader = _Reader(reject)
                    for note in _parse(z.read(part)).iter(w(tag)):
                        if note.get(w("type")) in (None, "normal"):
                            reader.blocks(note)
                            reader.flush()
                    out[kind] = reader.out
    return out


def has_revisions(docx):
    root = etree.fromstring(main_part(docx)[1], etree.XMLParser(huge_tree=True))
    return any(True for _ in root.iter(*INSERTS, *DELETES, w("pPrChange"), w("rPrChange")))


class _Reader:
    def __init__(self, reject):
        self.reject = reject
        self.out = []
        self.carry = []
        # Whether the paragraph read now, or those carried, hold shown content.
        self.shown = False
        self.carry_shown = False

    def removed(self, el):
        """Whether a change element's content is gone in this reading."""
        rejected = self.reject == "*" or (self.reject is not None and el.get(w("author")) == self.reject)
        return (el.tag in DELETES) != rejected

    def mark_removed(self, p):
        ppr = p.find(w("pPr"))
        rpr = ppr.find(w("rPr")) if ppr is not None else None
        if rpr is None:
            return False
        return any(self.removed(c) for c in rpr if c.tag in INSERTS or c.tag in DELETES)

    def row_removed(self, tr):
        trpr = tr.find(w("trPr"))
        if trpr is None:
            return False
        return any(self.removed(c) for c in trpr if c.tag in INSERTS or c.tag in DELETES)

    def paragraph(self, p):
        text = self.carry
        shown = self.carry_shown
        self.carry, self.carry_shown, self.shown = [], False, False
        self.text(p, text)
        if self.mark_removed(p):
            self.carry = text
            self.carry_shown = shown or self.shown
        else:
            self.out.append("".join(text))

    def text(self, el, into):
        for c in el:
            tag = c.tag
            if not isinstance(tag, str) or tag in SKIPPED:
                continue
            if tag == w("txbxContent"):
                # A text box's paragraphs are a story of their own: a
                # paragraph whose mark goes joins the box's next one.
                saved = self.carry, self.carry_shown, self.shown
                self.carry, self.carry_shown, self.shown = [], False, False
                self.blocks(c)
                self.flush()
                self.carry, self.carry_shown, self.shown = saved
            elif tag == w("p"):
                # A paragraph inside a paragraph: its own entry.
                saved = self.carry, self.carry_shown, self.shown
                self.carry, self.carry_shown = [], False
                self.paragraph(c)
                self.flush()
                self.carry, self.carry_shown, self.shown = saved
            elif tag in (w("t"), w("delText")):
                into.append(c.text or "")
            elif tag in CHARS:
                into.append(CHARS[tag])
            elif tag == w("sym"):
                into.append(symbol_character(c))
            elif tag in SHOWN:
                self.shown = True
                self.text(c, into)
            elif tag in INSERTS or tag in DELETES:
                if not self.removed(c):
                    self.text(c, into)
            elif tag == f"{{{MC}}}AlternateContent":
                choice = c.find(f"{{{MC}}}Choice")
                self.text(choice if choice is not None else c, into)
            else:
                self.text(c, into)

    def flush(self):
        # A story's last paragraph whose mark goes joins no other: it stays
        # where it holds text or shown content, and goes where it is empty.
        if self.carry or self.carry_shown:
            self.out.append("".join(self.carry))
        self.carry, self.carry_shown = [], False

    def blocks(self, el):
        for c in el:
            tag = c.tag
            if not isinstance(tag, str) or tag in SKIPPED:
                continue
            if tag == w("p"):
                self.paragraph(c)
            elif tag == w("tr"):
                if not self.row_removed(c):
                    self.blocks(c)
            elif tag in INSERTS or tag in DELETES:
                if not self.removed(c):
                    self.blocks(c)
            elif tag == f"{{{MC}}}AlternateContent":
                choice = c.find(f"{{{MC}}}Choice")
                self.blocks(choice if choice is not None else c)
            else:
                self.blocks(c)
            if tag in CONTAINERS:
                self.flush()


def paragraphs(docx, reject=None):
    return list(_paragraphs(_Bytes(docx), reject))


class _Bytes(bytes):
    """Document bytes keyed by their digest, so a reading is made once."""

    def __hash__(self):
        return hash(hashlib.sha1(self).digest())


@functools.lru_cache(maxsize=32)
def _paragraphs(docx, reject=None):
    """The texts of the body's paragraphs in document order (a table's cells
    row by row, a text box's paragraphs before the paragraph holding them): every tracked change accepted, except those by the author
    `reject`, which are rejected ("*": every change rejected)."""
    root = etree.fromstring(main_part(docx)[1], etree.XMLParser(huge_tree=True))
    body = root.find(w("body"))
    reader = _Reader(reject)
    if body is not None:
        reader.blocks(body)
        reader.flush()
    # A body without a paragraph shows one empty paragraph, as Word shows it.
    return tuple(reader.out or [""])
