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
the eighths: 1, 2, 4, 8). Pairs already present are kept.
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


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/bench-realistic")
    out.mkdir(parents=True, exist_ok=True)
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
