#!/usr/bin/python3
"""Read a DOCX in LibreOffice as it stands, with every tracked change
accepted, and with every tracked change rejected.

Run with the system Python that has LibreOffice's `uno` module
(Debian's python3-uno). Prints one JSON object:
{"accepted": [paragraph texts], "rejected": [paragraph texts]}.

    /usr/bin/python3 scripts/lo_readings.py redline.docx
"""

import json
import sys

import lo_office


def paragraphs(doc):
    out = []

    def walk(text, depth):
        enum = text.createEnumeration()
        while enum.hasMoreElements():
            element = enum.nextElement()
            if element.supportsService("com.sun.star.text.Paragraph"):
                out.append(element.getString())
            elif element.supportsService("com.sun.star.text.TextTable") and depth < 16:
                # Cells in order, a nested table's paragraphs where it stands.
                for name in element.getCellNames():
                    walk(element.getCellByName(name).getText(), depth + 1)

    walk(doc.getText(), 0)
    return out


def reading(ctx, desktop, path, command):
    doc = lo_office.load(desktop, path)
    try:
        lo_office.dispatch(ctx, doc, command)
        return paragraphs(doc)
    finally:
        doc.close(True)


def main():
    with lo_office.session() as (ctx, desktop):
        result = {
            "accepted": reading(ctx, desktop, sys.argv[1], ".uno:AcceptAllTrackedChanges"),
            "rejected": reading(ctx, desktop, sys.argv[1], ".uno:RejectAllTrackedChanges"),
        }
    print(json.dumps(result))


if __name__ == "__main__":
    main()
