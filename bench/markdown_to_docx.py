#!/usr/bin/env python3
"""markdown_to_docx on generated Markdown of 50 and 500 sections (headings,
paragraphs, lists, tables, about 1% of the text in CriticMarkup), beside
`pandoc -f gfm -t docx` on the same text in the same run. Each run is a child
process, so its time and peak memory are its own.

    PYTHONPATH=build/python python3 bench/markdown_to_docx.py [sections ...]
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

WORDS = ["agreement", "party", "shall", "deliver", "the", "services", "within", "thirty", "days", "of",
         "notice", "payment", "term", "clause", "supplier", "client", "invoice", "premises"]


def words(seed, n):
    return " ".join(WORDS[(seed * 7 + i * 3) % len(WORDS)] for i in range(n))


def section(k):
    """About 2.9 KB: a heading, five paragraphs, a list and a small table;
    roughly one character in a hundred sits inside CriticMarkup."""
    out = [f"## Section {k}: {words(k, 4)}", ""]
    for p in range(5):
        text = f"{words(k + p, 64)}."
        if p == 1:
            text = text.replace(" the ", " {--the--}{++this++} ", 1)
        if p == 3:
            text += " {++An added sentence.++}"
        out += [text, ""]
    out += [f"- {words(k + i, 8)}" for i in range(4)] + [""]
    out += ["| Item | Amount | Note |", "|:-----|-------:|------|"]
    out += [f"| {words(k + r, 2)} | {k * 10 + r} | {words(r, 3)} |" for r in range(4)] + [""]
    return "\n".join(out)


def markdown(sections):
    return "# Generated agreement\n\n" + "\n".join(section(k) for k in range(sections))


def run(argv):
    """Wall time, peak memory and standard output of one child."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        raise SystemExit(f"{argv[0]} failed")
    return time.monotonic() - start, usage.ru_maxrss / 1024, out


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [50, 500]
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            path = pathlib.Path(tmp) / f"s{n}.md"
            path.write_text(markdown(n), encoding="utf-8")
            ours = run([sys.executable, "-c",
                        "import sys, time, quorvel_redlines._native as n; "
                        "text = open(sys.argv[1], encoding='utf-8').read(); t = time.monotonic(); "
                        "data = n.markdown_to_docx(text); print(time.monotonic() - t); "
                        "open(sys.argv[2], 'wb').write(data)",
                        str(path), str(pathlib.Path(tmp) / "ours.docx")])
            call = float(ours[2])
            line = (f"{n:4} sections {path.stat().st_size / 1e6:6.2f} MB  quorvel {ours[0]:6.2f} s "
                    f"(call {call:6.3f} s) {ours[1]:7.1f} MiB")
            if shutil.which("pandoc"):
                theirs = run(["pandoc", "-f", "gfm", "-t", "docx", "-o", str(pathlib.Path(tmp) / "pandoc.docx"), str(path)])
                line += (f"  pandoc {theirs[0]:6.2f} s {theirs[1]:7.1f} MiB  ratio {ours[0] / theirs[0]:.3f} "
                         f"(call {call / theirs[0]:.3f})")
            print(line, flush=True)


if __name__ == "__main__":
    main()
