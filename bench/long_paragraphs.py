#!/usr/bin/env python3
"""One long paragraph laid out into pages, in three shapes at three sizes:
emoji joined by ZERO WIDTH JOINER, short words, and one word of letters.
Each size runs three times in a child process of its own (the least
processor time counts); the exponent of the time's
growth against the paragraph's length is printed for each shape (1 is
linear, 2 quadratic). Line breaking and shaping must stay near-linear:
every exponent within 1.3.

    PYTHONPATH=build/python python3 bench/long_paragraphs.py [shape ...] [--call docx_to_pdf]
"""
import math
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import hostile  # noqa: E402
from hostile import package, paragraphs  # noqa: E402

# The call's processor time, not the wall clock: on a shared machine the
# wall clock measures the neighbours.
CHILD = hostile.CHILD.replace("time.perf_counter()", "time.process_time()")


def run(call, inputs, kwargs, timeout):
    saved, hostile.CHILD = hostile.CHILD, CHILD
    try:
        return hostile.run(call, inputs, kwargs, timeout)
    finally:
        hostile.CHILD = saved


def zwj_emoji(n):
    return "\U0001F468\u200D" * (n - 1) + "\U0001F468"


def words(n):
    return " ".join(["ab"] * n)


def one_word(n):
    return "a" * n


SHAPES = {
    "zwj_emoji": ([2500, 5000, 10000], zwj_emoji),
    "words": ([25000, 50000, 100000], words),
    "one_word": ([100000, 200000, 400000], one_word),
}


def main():
    args = sys.argv[1:]
    call = "docx_to_pdf"
    if "--call" in args:
        i = args.index("--call")
        call = args[i + 1]
        del args[i:i + 2]
    worst = 0.0
    for name in args or list(SHAPES):
        sizes, make = SHAPES[name]
        print(f"{name} ({call})")
        times = []
        for n in sizes:
            # The fastest of three runs: the times are short.
            doc = package(paragraphs([make(n)]))
            tries = [run(call, [doc], {}, 300) for _ in range(3)]
            took, rss, outcome = min(tries, key=lambda t: (t[0] is None, t[0] or 0))
            if took is None:
                print(f"  n={n:>9,}  {outcome}")
                break
            print(f"  n={n:>9,}  {took:8.2f} s  {rss:6} MiB  {outcome[:20]}")
            times.append((n, took))
        if len(times) == len(sizes):
            (n0, t0), (n1, t1) = times[0], times[-1]
            exponent = math.log(max(t1, 1e-3) / max(t0, 1e-3)) / math.log(n1 / n0)
            worst = max(worst, exponent)
            print(f"  exponent {exponent:.2f}")
        else:
            worst = math.inf
    print(f"worst exponent {worst:.2f}: {'within' if worst <= 1.3 else 'over'} 1.3")
    return 0 if worst <= 1.3 else 1


if __name__ == "__main__":
    sys.exit(main())
