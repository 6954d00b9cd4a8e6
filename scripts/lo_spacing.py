#!/usr/bin/python3
"""Read the paragraph spacing LibreOffice gives each paragraph of a DOCX
(body and table cells) with every tracked change accepted.

Run with the system Python that has LibreOffice's `uno` module. Prints a
JSON list of [text, space above, space below, line spacing mode, line
spacing height] per paragraph (lengths in 1/100 mm).

    /usr/bin/python3 scripts/lo_spacing.py document.docx
"""

import json
import sys

import lo_office


def spacing(paragraph):
    line = paragraph.getPropertyValue("ParaLineSpacing")
    return [paragraph.getString(), paragraph.getPropertyValue("ParaTopMargin"),
            paragraph.getPropertyValue("ParaBottomMargin"), line.Mode, line.Height]


def paragraphs(text):
    out = []
    enum = text.createEnumeration()
    while enum.hasMoreElements():
        element = enum.nextElement()
        if element.supportsService("com.sun.star.text.Paragraph"):
            out.append(spacing(element))
        elif element.supportsService("com.sun.star.text.TextTable"):
            for name in element.getCellNames():
                out.extend(paragraphs(element.getCellByName(name).getText()))
    return out


def main():
    with lo_office.session() as (ctx, desktop):
        doc = lo_office.load(desktop, sys.argv[1])
        try:
            lo_office.dispatch(ctx, doc, ".uno:AcceptAllTrackedChanges")
            result = paragraphs(doc.getText())
        finally:
            doc.close(True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
