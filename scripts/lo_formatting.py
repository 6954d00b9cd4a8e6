#!/usr/bin/python3
"""Read the effective formatting LibreOffice gives each paragraph of one or
more DOCX files (body and table cells), as the files stand.

Run with the system Python that has LibreOffice's `uno` module. Prints a
JSON list with, per file, a list of [text, font size, weight, posture, font
name, space above, space below, line spacing mode, line spacing height] per
paragraph (lengths in 1/100 mm).

    /usr/bin/python3 scripts/lo_formatting.py one.docx two.docx
"""

import json
import sys

import lo_office


def spacing(paragraph):
    line = paragraph.getPropertyValue("ParaLineSpacing")
    get = paragraph.getPropertyValue
    return [paragraph.getString(), round(get("CharHeight"), 1), round(get("CharWeight")),
            get("CharPosture").value, get("CharFontName"), get("ParaTopMargin"),
            get("ParaBottomMargin"), line.Mode, line.Height]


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
    result = []
    with lo_office.session() as (ctx, desktop):
        for path in sys.argv[1:]:
            doc = lo_office.load(desktop, path)
            try:
                result.append(paragraphs(doc.getText()))
            finally:
                doc.close(True)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
