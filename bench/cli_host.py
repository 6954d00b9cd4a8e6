"""Overhead of the quorvel command over the bare module calls it makes.

Times `quorvel capabilities` and `quorvel inspect --json` on a generated
500-page document against a Python process that makes the same module call
(each best of 5). The difference is what the host adds: parsing the command
line, dispatch, the worker thread, writing the output.

Usage: python3 bench/cli_host.py BUILD/python
"""
import io
import os
import subprocess
import sys
import tempfile
import time

import docx


def make_document(path, pages=500):
    d = docx.Document()
    for i in range(pages * 10):
        d.add_paragraph(f"Paragraph {i} of the generated agreement, with enough words to fill a line or two of text.")
    d.save(path)


def best(cmd, env, runs=5):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    package = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/python")
    env = dict(os.environ, PYTHONPATH=package)
    with tempfile.TemporaryDirectory() as tmp:
        doc = os.path.join(tmp, "long.docx")
        make_document(doc)
        cases = [
            ("capabilities", ["capabilities"], "print(n.capabilities_json())"),
            ("inspect --json", ["inspect", doc, "--json"], f"print(n.inspect_json(open({doc!r},'rb').read()))"),
        ]
        for name, argv, bare in cases:
            host = best([sys.executable, "-m", "quorvel_redlines", *argv], env)
            module = best([sys.executable, "-c", "from quorvel_redlines import _native as n; " + bare], env)
            print(f"{name:16s} host {host:.3f} s  bare {module:.3f} s  overhead {host - module:+.3f} s")


if __name__ == "__main__":
    main()
