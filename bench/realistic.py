#!/usr/bin/env python3
"""compare_documents on the realistic pairs (bench/realistic_pair.py: pandoc
documents of 1/8, 1/4, 1/2 and the full ~540 pages, seeded edits, and a
table-heavy pair of 15,925 paragraphs and 13,000 cells in a word
processor's markup with 9 edits) and on the 544-page API reference of the
shared fixtures (perf/api-reference.docx against .modified.docx, or
$QRV_PERF_PAIR's two paths) against LibreOffice's own comparison of the
same pairs in the same run.

    python3 bench/realistic.py BENCH_BUILD_DIR [--cores N]

Everything runs twice: pinned to one core, then pinned to a set of N cores
(--cores, or $QRV_BENCH_CORES; two when neither is given), the first N of
the cores this process may use. Ours and the peer are given the very same
cores in each setting. The comparison runs its independent work (the two
inputs' admission, the redline's parts deflated) on the cores it is given,
so the one-core figures are those of a machine with no core to spare.

In each setting each pair runs bench_realistic in its own process (best of
three, with the peak memory of its first run, then accept and reject of the redline);
LibreOffice compares each pair once in a headless
session of its own (the comparison step alone). Prints ours, the peer, the ratio
ours / peer, the peak, and seconds per MB of document XML, which shows
how cost grows (the sizes differ in how heavy their pages are); then, for
each pair, the seconds and peak of each stage of the comparison's first
run beside the peer's compare step, with each stage's share of the peer's
time.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

HERE = pathlib.Path(__file__).resolve().parent


def pinned(count):
    """A preexec function pinning the child to the first count usable cores."""
    cores = set(sorted(os.sched_getaffinity(0))[:count])

    def pin():
        os.sched_setaffinity(0, cores)
    return pin, cores


def core_count():
    args = sys.argv[1:]
    if "--cores" in args and args.index("--cores") + 1 < len(args):
        return max(1, int(args[args.index("--cores") + 1]))
    return max(1, int(os.environ.get("QRV_BENCH_CORES", "2")))


def xml_mb(path):
    with zipfile.ZipFile(path) as z:
        return z.getinfo("word/document.xml").file_size / 1e6


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("--") else "build-bench")
    folder = build / "bench-realistic"
    subprocess.run([sys.executable, str(HERE / "realistic_pair.py"), str(folder)], check=True)
    pairs = [(folder / f"docs-{n}.docx", folder / f"docs-{n}.modified.docx") for n in (1, 2, 4, 8)]
    pairs.append((folder / "tables.docx", folder / "tables.modified.docx"))
    perf = os.environ.get("QRV_PERF_PAIR", "/work/shared/fixtures/perf/api-reference.docx "
                          "/work/shared/fixtures/perf/api-reference.modified.docx").split()
    if len(perf) == 2 and all(os.path.exists(p) for p in perf):
        pairs.append(tuple(pathlib.Path(p) for p in perf))
    for count in sorted({1, core_count()}):
        pin, cores = pinned(count)
        print("\n== pinned to %d core%s (%s) ==" % (len(cores), "" if len(cores) == 1 else "s",
                                                 ",".join(str(c) for c in sorted(cores))))
        run_pairs(build, folder, pairs, pin)


def run_pairs(build, folder, pairs, pin):
    ours, stages = [], []
    for original, modified in pairs:
        out = subprocess.run([str(build / "bench" / "bench_realistic"), str(original), str(modified)],
                             check=True, capture_output=True, text=True, preexec_fn=pin).stdout
        lines = out.splitlines()
        ours.append(dict(kv.split("=") for kv in lines[0].split()))
        stages.append([line.split()[1:] for line in lines[1:] if line.startswith("stage ")])
    peer = [None] * len(pairs)
    if shutil.which("soffice") and os.path.exists("/usr/bin/python3"):
        for i, (original, modified) in enumerate(pairs):
            # A session of its own for each pair: LibreOffice can crash on a
            # second comparison of long documents in one session.
            for lock in folder.glob(".~lock.*#"):
                lock.unlink()
            done = subprocess.run(["/usr/bin/python3", str(HERE / "lo_compare.py"), str(original), str(modified)],
                                  capture_output=True, text=True, preexec_fn=pin)
            if done.returncode == 0 and done.stdout.strip():
                peer[i] = float(done.stdout.split()[0])
    base = None
    print("pair        XML MB   ours s  peer s  ratio  peak MiB   s/MB  growth  accept s  reject s")
    for (original, modified), mine, lo in zip(pairs, ours, peer):
        mb = xml_mb(original) + xml_mb(modified)
        seconds = float(mine["compare"])
        per_mb = seconds / mb
        docs = original.stem.startswith("docs-")
        base = base or per_mb
        print("%-10s %7.2f %8.3f %7s %6s %9s %6.3f %7s %9s %9s" % (
            original.stem, mb, seconds, "%.3f" % lo if lo else "-", "%.2f" % (seconds / lo) if lo else "-",
            mine["peak_mib"], per_mb, "%.2f" % (per_mb / base) if docs else "-", mine["accept"], mine["reject"]))
    for (original, _), figures, lo in zip(pairs, stages, peer):
        print("\n%s: stages of the first run%s" % (original.stem, ", peer %.3f s" % lo if lo else ""))
        print("  stage             s   of peer  peak MiB")
        total = 0.0
        for name, seconds, peak in figures:
            total += float(seconds)
            print("  %-12s %7.3f %9s %9s" % (name, float(seconds), "%.3f" % (float(seconds) / lo) if lo else "-",
                                            peak))
        print("  %-12s %7.3f %9s %9s" % ("whole", total, "%.3f" % (total / lo) if lo else "-",
                                        max((int(p) for _, _, p in figures), default=0)))


if __name__ == "__main__":
    main()
