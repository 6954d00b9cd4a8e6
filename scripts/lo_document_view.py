#!/usr/bin/python3
"""What LibreOffice shows of a DOCX beyond its paragraphs: the footnotes'
texts, the tracked changes (type and author), the page styles in use
(landscape or not) and the names of the drawing shapes (a watermark among
them). Run with the system Python that has LibreOffice's `uno` module
(Debian's python3-uno). Prints one JSON object:
{"footnotes": [...], "changes": [[type, author], ...], "landscape": [...], "shapes": [...]}.

    /usr/bin/python3 scripts/lo_document_view.py document.docx
"""

import json
import sys

import lo_office


def main():
    with lo_office.session() as (ctx, desktop):
        doc = lo_office.load(desktop, sys.argv[1])
        try:
            notes = doc.getFootnotes()
            footnotes = [notes.getByIndex(i).getString() for i in range(notes.getCount())]
            changes = []
            enum = doc.getRedlines().createEnumeration()
            while enum.hasMoreElements():
                r = enum.nextElement()
                changes.append([r.getPropertyValue("RedlineType"), r.getPropertyValue("RedlineAuthor")])
            used = set()
            enum = doc.getText().createEnumeration()
            while enum.hasMoreElements():
                element = enum.nextElement()
                if element.supportsService("com.sun.star.text.Paragraph"):
                    name = element.getPropertyValue("PageStyleName")
                    if name:
                        used.add(name)
            styles = doc.getStyleFamilies().getByName("PageStyles")
            landscape = sorted(bool(styles.getByName(n).getPropertyValue("IsLandscape")) for n in used)
            shapes = []
            page = doc.getDrawPage()
            for i in range(page.getCount()):
                shapes.append(page.getByIndex(i).getName())
            for name in used:
                style = styles.getByName(name)
                if style.getPropertyValue("HeaderIsOn"):
                    text = style.getPropertyValue("HeaderText")
                    enum = text.createEnumeration()
                    while enum.hasMoreElements():
                        element = enum.nextElement()
                        if not element.supportsService("com.sun.star.text.Paragraph"):
                            continue
                        parts = element.createEnumeration()
                        while parts.hasMoreElements():
                            portion = parts.nextElement()
                            if portion.getPropertyValue("TextPortionType") == "Frame":
                                frames = portion.createContentEnumeration("com.sun.star.text.TextContent")
                                while frames.hasMoreElements():
                                    shapes.append(frames.nextElement().getName())
        finally:
            doc.close(True)
    print(json.dumps({"footnotes": footnotes, "changes": changes, "landscape": landscape, "shapes": sorted(set(shapes))}))


if __name__ == "__main__":
    main()
