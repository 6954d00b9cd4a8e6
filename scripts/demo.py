"""Compares the two sample documents into a redline and prints its revisions.

When the comparison refuses the inputs it prints the engine's message and the
capabilities manifest instead, and exits 0.
"""
import pathlib
import sys

from quorvel_redlines import _native


def main(original: str, modified: str, out: str) -> int:
    a = pathlib.Path(original).read_bytes()
    b = pathlib.Path(modified).read_bytes()
    try:
        redline = _native.compare_documents(a, b, "quorvel")
    except _native.QuorvelError as e:
        print(f"compare_documents: {e}")
        print(_native.capabilities_json())
        return 0
    target = pathlib.Path(out)
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(redline)
    print(f"wrote {target} ({len(redline)} bytes)")
    try:
        print(_native.get_revisions_json(redline))
    except _native.QuorvelError as e:
        print(f"get_revisions_json: {e}")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
