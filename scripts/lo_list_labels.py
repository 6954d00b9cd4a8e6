#!/usr/bin/python3
"""The list label LibreOffice shows before each body paragraph of a DOCX.

Run with the system Python that has LibreOffice's `uno` module
(Debian's python3-uno). Prints one JSON list: one entry per paragraph, the
label text ("" for a paragraph without one).

    /usr/bin/python3 scripts/lo_list_labels.py document.docx
"""

import json
import sys

import lo_office


def main():
    with lo_office.session() as (ctx, desktop):
        doc = lo_office.load(desktop, sys.argv[1])
        try:
            labels = []
            enum = doc.getText().createEnumeration()
            while enum.hasMoreElements():
                element = enum.nextElement()
                if element.supportsService("com.sun.star.text.Paragraph"):
                    labels.append(element.getPropertyValue("ListLabelString") or "")
        finally:
            doc.close(True)
    print(json.dumps(labels))


if __name__ == "__main__":
    main()
