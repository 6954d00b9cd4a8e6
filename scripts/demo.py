"""Compares the two sample documents into a redline and lists its changes.

Prints one line per tracked change (kind, then its text) and exits 0; when the
comparison or the listing fails it prints the engine's message and exits 1.
"""
import json
import os
import pathlib
import shlex
import shutil
import sys

import quorvel_redlines

from quorvel_redlines import _native

WIDTH = 70  # longest text shown per change


def command_form() -> str:
    """How to run the quorvel command here: `quorvel` once installed, else the module with its path."""
    if shutil.which("quorvel"):
        return "quorvel"
    python = sys.executable
    found = shutil.which(os.path.basename(python))
    if found and os.path.realpath(found) == os.path.realpath(python):
        python = os.path.basename(python)
    package = os.path.dirname(os.path.dirname(os.path.realpath(quorvel_redlines.__file__)))
    paths = [os.path.realpath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    if package in paths:
        shown = os.path.relpath(package)
        if shown.startswith(".."):
            shown = package
        return f"PYTHONPATH={shlex.quote(shown)} {python} -m quorvel_redlines"
    return f"{python} -m quorvel_redlines"


def short(text: str) -> str:
    text = " ".join(text.split())
    return text if len(text) <= WIDTH else text[: WIDTH - 1] + "\u2026"


def main(original: str, modified: str, out: str) -> int:
    try:
        a = pathlib.Path(original).read_bytes()
        b = pathlib.Path(modified).read_bytes()
    except OSError as e:
        print(f"demo: {e.filename}: {e.strerror}", file=sys.stderr)
        return 1
    try:
        redline = _native.compare_documents(a, b, "quorvel")
        changes = json.loads(_native.list_changes_json(redline))
    except _native.QuorvelError as e:
        print(f"demo: the comparison failed: {e}", file=sys.stderr)
        return 1
    if not changes and a != b:
        print("demo: the comparison found no change between two different documents", file=sys.stderr)
        return 1
    target = pathlib.Path(out)
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(redline)
    print(f"{original} -> {modified}: {len(changes)} tracked changes, written to {target}")
    for c in changes:
        kind = c["kind"] + (f" ({c['move_side']})" if c.get("move_side") else "")
        text = c.get("text", "")
        shown = repr(short(text)) if text else f"({c.get('target', '').replace('_', ' ')})"
        print(f"  {c['id']:<12} {kind:<12} {shown}")
    print("Ids are the redline's own revision numbers; a move's two range marks take numbers too, so some are skipped.")
    print(f"Open {target} in Word or LibreOffice, or run: {command_form()} changes {shlex.quote(str(target))}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: demo.py ORIGINAL MODIFIED OUT")
    sys.exit(main(*sys.argv[1:4]))
