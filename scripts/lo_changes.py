#!/usr/bin/python3
"""List the tracked changes LibreOffice sees in a DOCX: their count and
their authors. Run with the system Python that has LibreOffice's `uno`
module (Debian's python3-uno). Prints one JSON object:
{"changes": n, "authors": [sorted author names]}.

    /usr/bin/python3 scripts/lo_changes.py redline.docx
"""

import json
import sys

import lo_office


def main():
    with lo_office.session() as (ctx, desktop):
        doc = lo_office.load(desktop, sys.argv[1])
        try:
            authors, count = set(), 0
            enum = doc.getRedlines().createEnumeration()
            while enum.hasMoreElements():
                redline = enum.nextElement()
                authors.add(redline.getPropertyValue("RedlineAuthor"))
                count += 1
        finally:
            doc.close(True)
    print(json.dumps({"changes": count, "authors": sorted(authors)}))


if __name__ == "__main__":
    main()
