#!/usr/bin/env python3
"""Writes the redlines of the benchmark pairs and of the fixture pairs to a
folder, so that two builds can be compared byte for byte:

    PYTHONPATH=build/python python3 bench/write_redlines.py OUT_DIR [BENCH_BUILD_DIR]
    cmp -r REFERENCE_DIR OUT_DIR   (or: diff -r)

Pairs: the realistic pairs (bench/realistic_pair.py, made in BUILD/bench-realistic
when missing), every NAME.docx beside NAME.modified.docx in /work/shared/fixtures
(or $QRV_FIXTURES) and in the folders of tests/fixtures, every fixture original against every other one,
and, when BENCH_BUILD_DIR holds them, the generated pairs of
bench_compare, bench_compare_replaced, bench_comparer_unrelated and bench_table_rows. For each pair the redline
and the accept and reject of it are written; a failure is written as its text.
"""
import os
import pathlib
import subprocess
import sys
import tempfile

from quorvel_redlines import QuorvelError, _native as q

HERE = pathlib.Path(__file__).resolve().parent


def pairs_in(folder, suffix=".modified.docx"):
    out = []
    for modified in sorted(folder.glob("*" + suffix)):
        original = folder / (modified.name[: -len(suffix)] + ".docx")
        if original.exists():
            out.append((original.stem, original, modified))
    return out


def write(out, name, original, modified):
    try:
        redline = q.compare_documents(original.read_bytes(), modified.read_bytes())
    except QuorvelError as e:  # a refusal is part of what must stay the same
        (out / f"{name}.error.txt").write_text(f"{type(e).__name__}: {e}\n")
        return
    (out / f"{name}.redline.docx").write_bytes(redline)
    for label, step in (("accepted", q.accept_revisions), ("rejected", q.reject_revisions)):
        try:
            (out / f"{name}.{label}.docx").write_bytes(step(redline))
        except QuorvelError as e:
            (out / f"{name}.{label}.error.txt").write_text(f"{type(e).__name__}: {e}\n")


def main():
    out = pathlib.Path(sys.argv[1])
    build = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else pathlib.Path("build")
    out.mkdir(parents=True, exist_ok=True)
    realistic = build / "bench-realistic"
    subprocess.run([sys.executable, str(HERE / "realistic_pair.py"), str(realistic)], check=True)
    jobs = [("realistic-" + n, o, m) for n, o, m in pairs_in(realistic)]
    fixtures = pathlib.Path(os.environ.get("QRV_FIXTURES", "/work/shared/fixtures"))
    jobs += [("fixture-" + n, o, m) for n, o, m in pairs_in(fixtures)]
    # Cross pairs: every fixture original against every other one.
    originals = [d for d in sorted(fixtures.glob("*.docx")) if d.name.count(".") == 1]
    jobs += [(f"cross-{a.stem}-{b.stem}", a, b) for a in originals for b in originals if a != b]
    tests = HERE.parent / "tests" / "fixtures"
    for folder in sorted(p for p in tests.rglob("*") if p.is_dir()):
        jobs += [(f"tests-{folder.relative_to(tests).as_posix().replace('/', '-')}-{n}", o, m)
                 for n, o, m in pairs_in(folder)]
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        for bench, flag, pages in (("bench_compare", "--out", ["10", "100", "500"]),
                                   ("bench_compare_replaced", "--out", ["10", "100", "500"]),
                                   ("bench_comparer_unrelated", "--write", ["10", "100"]),
                                   ("bench_table_rows", "--write", ["500", "2500"])):
            exe = build / "bench" / bench
            if not exe.exists():
                continue
            folder = tmp / bench
            folder.mkdir()
            subprocess.run([str(exe), flag, str(folder)] + pages, check=True, stdout=subprocess.DEVNULL)
            for redline in sorted(folder.glob("redline-*.docx")):  # the benchmark's own redlines
                (out / f"{bench}-{redline.name}").write_bytes(redline.read_bytes())
            for modified in sorted(folder.glob("modified-*.docx")):
                original = folder / modified.name.replace("modified-", "original-")
                if original.exists():
                    jobs.append((f"{bench}-{modified.stem[len('modified-'):]}", original, modified))
        for name, original, modified in jobs:
            write(out, name, original, modified)
            print(name, flush=True)


if __name__ == "__main__":
    main()
