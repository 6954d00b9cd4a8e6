#!/usr/bin/env python3
"""Realistic comparison pairs for the benchmarks: pandoc-written documents
(gfm -> docx: headings, code blocks, tables, links, many runs a paragraph)
made from the Node.js API reference Markdown that Debian's nodejs package
installs, and a revised copy of each with seeded edits: about 2% of the
prose paragraphs deleted, 2% inserted, 6% with one word changed and 10
paragraphs moved (a fixed seed, so every run writes the same pairs).

    python3 bench/realistic_pair.py OUT_DIR

writes OUT_DIR/docs-<n>.docx and OUT_DIR/docs-<n>.modified.docx for the
sizes 1/8, 1/4, 1/2 and 1/1 of the full document (about 540 pages, n is
the eighths: 1, 2, 4, 8), and the table-heavy pair OUT_DIR/tables.docx and
tables.modified.docx (python-docx's package: 325 price tables of 10 rows by
4 columns between headings and prose, 15,925 paragraphs and 13,000 cells,
with 9 edits: cells changed, a row inserted, prose words changed, a
paragraph deleted) and tables.many.modified.docx (every cell of the
tables' bodies and a word of every prose paragraph changed, about 30,000
changes). The markup is a word processor's: paragraph and edit ids, fonts
and sizes on every run. Pairs
already present are kept.
"""
import os
import pathlib
import random
import re
import subprocess
import sys
import tempfile

SOURCE = pathlib.Path("/usr/share/doc/nodejs/api")
SEED = 28
SIZES = (1, 2, 4, 8)  # eighths of the full document
FULL_MARKDOWN_BYTES = 1_100_000  # about 540 pages once written by pandoc


def blocks_of(text):
    """The Markdown split into blocks at blank lines, a fenced code block
    always whole."""
    blocks, current, fence = [], [], None
    for line in text.splitlines():
        stripped = line.lstrip()
        if fence is None and stripped.startswith(("```", "~~~")):
            fence = stripped[:3]
        elif fence is not None and stripped.startswith(fence):
            fence = None
            current.append(line)
            continue
        if fence is None and not line.strip():
            if current:
                blocks.append("\n".join(current))
                current = []
            continue
        current.append(line)
    if current:
        blocks.append("\n".join(current))
    return blocks


def source_blocks():
    """The blocks of the reference files in name order, up to the full size."""
    out, size = [], 0
    paths = sorted(SOURCE.glob("*.md"))
    if not paths:
        raise SystemExit(f"no Markdown under {SOURCE}: install Debian's nodejs package (scripts/bootstrap)")
    for path in paths:
        for block in blocks_of(path.read_text(encoding="utf-8")):
            if size >= FULL_MARKDOWN_BYTES:
                return out
            out.append(block)
            size += len(block) + 2
    return out


def is_prose(block):
    """A plain paragraph of at least six words (no heading, list, table,
    quote, code or raw HTML)."""
    return re.match(r"[A-Za-z`*_\[]", block) is not None and len(block.split()) >= 6 and "|" not in block


WORD = re.compile(r"\b[a-z]{4,}\b")


def revise(blocks, rng, moves):
    """The revised block list: each prose block is deleted, gets one word
    changed or has a new paragraph inserted after it by the seeded draw;
    then `moves` prose blocks move elsewhere."""
    vocabulary = sorted({w for b in blocks if is_prose(b) for w in WORD.findall(b)})
    out = []
    for block in blocks:
        if not is_prose(block):
            out.append(block)
            continue
        draw = rng.random()
        if draw < 0.02:
            continue
        if draw < 0.08:
            words = list(WORD.finditer(block))
            if words:
                m = words[rng.randrange(len(words))]
                block = block[:m.start()] + rng.choice(vocabulary) + block[m.end():]
            out.append(block)
            continue
        out.append(block)
        if draw < 0.10:
            sentence = " ".join(rng.choice(vocabulary) for _ in range(rng.randint(8, 30)))
            out.append(sentence[0].upper() + sentence[1:] + ".")
    for _ in range(moves):
        prose = [i for i, b in enumerate(out) if is_prose(b)]
        block = out.pop(rng.choice(prose))
        out.insert(rng.randrange(len(out)), block)
    return out


def pandoc(blocks, path):
    with tempfile.NamedTemporaryFile("w", suffix=".md", encoding="utf-8", delete=False) as f:
        f.write("\n\n".join(blocks) + "\n")
        source = f.name
    try:
        env = dict(os.environ, SOURCE_DATE_EPOCH="0")
        subprocess.run(["pandoc", "-f", "gfm", "-t", "docx", "-o", str(path), source], check=True, env=env)
    finally:
        os.unlink(source)


TABLES, ROWS, COLUMNS, PROSE = 325, 10, 4, 8
PROSE_WORDS = ("the supplier shall deliver goods services within days after order notice payment invoice "
               "customer terms price schedule delivery period warranty claim liability agreement").split()


def table_blocks(rng):
    """The table-heavy document as blocks: ("h", text), ("p", text) and
    ("t", rows of cell texts)."""
    blocks = []
    for t in range(TABLES):
        blocks.append(("h", f"Schedule {t + 1}: prices of lot {t + 1}"))
        for _ in range(PROSE):
            words = [rng.choice(PROSE_WORDS) for _ in range(rng.randint(12, 30))]
            blocks.append(("p", " ".join(words).capitalize() + "."))
        rows = [["Item", "Quantity", "Unit price", "Total"]]
        for r in range(ROWS - 1):
            q, u = rng.randint(1, 99), rng.randint(10, 9999)
            rows.append([f"Item {t + 1}.{r + 1}", str(q), f"{u:,}", f"{q * u:,}"])
        blocks.append(("t", rows))
    return blocks


def few_table_edits(blocks, rng):
    out = [(k, [list(r) for r in v] if k == "t" else v) for k, v in blocks]
    tables = [i for i, (k, _) in enumerate(out) if k == "t"]
    prose = [i for i, (k, _) in enumerate(out) if k == "p"]
    for i in rng.sample(tables, 4):  # four cells changed
        out[i][1][rng.randint(1, ROWS - 1)][rng.randint(1, COLUMNS - 1)] = str(rng.randint(1, 999))
    i = rng.choice(tables)  # a row inserted
    out[i][1].insert(3, ["Item added", "1", "100", "100"])
    for i in rng.sample(prose, 3):  # three words changed
        words = out[i][1].split()
        words[rng.randrange(len(words))] = "amended"
        out[i] = ("p", " ".join(words))
    del out[rng.choice(prose)]  # a paragraph deleted
    return out


def many_table_edits(blocks, rng):
    out = []
    for kind, value in blocks:
        if kind == "t":
            rows = [value[0]] + [[r[0] + "b"] + [str(int(c.replace(",", "")) + rng.randint(1, 9)) for c in r[1:]]
                                 for r in value[1:]]
            out.append(("t", rows))
        elif kind == "p":
            words = value.split()
            words[rng.randrange(len(words))] = "amended"
            out.append(("p", " ".join(words)))
        else:
            out.append((kind, value))
    return out


def write_table_document(blocks, path):
    import docx
    from xml.sax.saxutils import escape

    d = docx.Document()
    d.add_paragraph("")
    body = []
    # Markup as a word processor writes it: paragraph and text ids, edit
    # session ids, and the fonts and sizes repeated on every run.
    serial = iter(range(1, 10**9))
    fonts = '<w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/><w:sz w:val="18"/><w:szCs w:val="18"/>'

    def para(text, ppr=""):
        n = next(serial)
        return (f'<w:p w14:paraId="{n:08X}" w14:textId="{n * 7 % 2**31:08X}" w:rsidR="00A{n % 97:05d}" '
                f'w:rsidRDefault="00A{n % 97:05d}"><w:pPr>{ppr}<w:spacing w:after="0" w:line="240" '
                f'w:lineRule="auto"/><w:rPr>{fonts}</w:rPr></w:pPr><w:r w:rsidRPr="00B{n % 89:05d}"><w:rPr>{fonts}'
                f'</w:rPr><w:t xml:space="preserve">{escape(text)}</w:t></w:r></w:p>')

    for kind, value in blocks:
        if kind == "h":
            body.append(para(value, '<w:pStyle w:val="Heading2"/>'))
        elif kind == "p":
            body.append(para(value))
        else:
            grid = '<w:gridCol w:w="2160"/>' * COLUMNS
            rows = "".join(f'<w:tr w:rsidR="00C{r:05d}" w14:paraId="{next(serial):08X}">' + "".join(
                f'<w:tc><w:tcPr><w:tcW w:w="2160" w:type="dxa"/><w:vAlign w:val="center"/></w:tcPr>'
                f'{para(c, "" if k == 0 else "<w:jc w:val=" + chr(34) + "right" + chr(34) + "/>")}</w:tc>'
                for k, c in enumerate(row)) + "</w:tr>" for r, row in enumerate(value))
            body.append(f'<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="0" w:type="auto"/>'
                        f'<w:tblLook w:val="04A0" w:firstRow="1" w:lastRow="0" w:firstColumn="1" w:lastColumn="0" '
                        f'w:noHBand="0" w:noVBand="1"/></w:tblPr><w:tblGrid>{grid}</w:tblGrid>{rows}</w:tbl>')
    body = "".join(body)
    d.save(path)
    import shutil
    import zipfile

    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    main = parts["word/document.xml"].decode()
    start = main.index("<w:body>") + len("<w:body>")
    parts["word/document.xml"] = (main[:start] + body + main[main.index("<w:sectPr"):]).encode()
    tmp = str(path) + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in parts.items():
            z.writestr(n, data)
    shutil.move(tmp, path)


def write_table_pairs(out):
    names = [out / "tables.docx", out / "tables.modified.docx", out / "tables.many.modified.docx"]
    if all(p.exists() for p in names):
        return
    rng = random.Random(SEED * 100 + 48)
    blocks = table_blocks(rng)
    write_table_document(blocks, names[0])
    write_table_document(few_table_edits(blocks, rng), names[1])
    write_table_document(many_table_edits(blocks, rng), names[2])
    print(f"wrote {names[0]}, {names[1].name} and {names[2].name}", flush=True)


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/bench-realistic")
    out.mkdir(parents=True, exist_ok=True)
    write_table_pairs(out)
    blocks = source_blocks()
    for eighths in SIZES:
        original = out / f"docs-{eighths}.docx"
        modified = out / f"docs-{eighths}.modified.docx"
        if original.exists() and modified.exists():
            continue
        part = blocks[: len(blocks) * eighths // 8]
        rng = random.Random(SEED * 100 + eighths)
        pandoc(part, original)
        pandoc(revise(part, rng, max(1, 10 * eighths // 8)), modified)
        print(f"wrote {original} and {modified.name}", flush=True)


if __name__ == "__main__":
    main()
