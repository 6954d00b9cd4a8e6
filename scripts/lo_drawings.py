#!/usr/bin/python3
"""Writes the drawing fixtures with LibreOffice (through UNO): an EMF and a
WMF of two filled shapes, an EMF of one shape of two polygons (a square with
a square hole), a WMF holding a bitmap (a red and green picture), and a DOCX
holding a text box, a grouped shape, a chart and the first EMF picture.

    /usr/bin/python3 scripts/lo_drawings.py tests/fixtures/render
"""

import os
import sys

import uno
from com.sun.star.awt import Point, Size

import lo_office
from lo_office import prop


def anchor(name):
    return uno.Enum("com.sun.star.text.TextContentAnchorType", name)


def two_colour_png():
    """A 16 x 8 PNG: its left half red, its right half green."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + bytes((255, 0, 0)) * 8 + bytes((0, 200, 0)) * 8
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 8, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * 8)) + chunk(b"IEND", b""))


def main(out):
    out = os.path.abspath(out)
    with lo_office.session() as (ctx, desktop):
        smgr = ctx.ServiceManager
        # Two shapes exported as metafiles: a red square and a blue circle.
        doc = desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, (prop("Hidden", True),))
        shapes = smgr.createInstanceWithContext("com.sun.star.drawing.ShapeCollection", ctx)
        for kind, x, color in (("RectangleShape", 0, 0xFF0000), ("EllipseShape", 5000, 0x0000FF)):
            s = doc.createInstance("com.sun.star.drawing." + kind)
            doc.DrawPage.add(s)
            s.Position = Point(x, 0)
            s.Size = Size(4000, 4000)
            s.FillColor = color
            s.LineColor = 0
            shapes.add(s)
        export = smgr.createInstanceWithContext("com.sun.star.drawing.GraphicExportFilter", ctx)
        export.setSourceDocument(shapes)
        for ext, mime in (("emf", "image/x-emf"), ("wmf", "image/x-wmf")):
            export.filter((prop("URL", uno.systemPathToFileUrl(f"{out}/lo-shapes.{ext}")), prop("MediaType", mime)))
        doc.close(True)

        # One shape of two polygons, a square with a hole: its EMF; and a
        # bitmap picture: its WMF.
        doc = desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, (prop("Hidden", True),))
        poly = doc.createInstance("com.sun.star.drawing.PolyPolygonShape")
        doc.DrawPage.add(poly)
        poly.PolyPolygon = ((Point(0, 0), Point(6000, 0), Point(6000, 6000), Point(0, 6000)),
                            (Point(2000, 2000), Point(4000, 2000), Point(4000, 4000), Point(2000, 4000)))
        poly.FillColor = 0x00AA00
        poly.LineStyle = uno.Enum("com.sun.star.drawing.LineStyle", "NONE")
        export = smgr.createInstanceWithContext("com.sun.star.drawing.GraphicExportFilter", ctx)
        export.setSourceDocument(poly)
        export.filter((prop("URL", uno.systemPathToFileUrl(f"{out}/lo-polys.emf")), prop("MediaType", "image/x-emf")))
        bitmap = os.path.join(out, "lo-bitmap-source.png")
        with open(bitmap, "wb") as f:
            f.write(two_colour_png())
        provider = smgr.createInstanceWithContext("com.sun.star.graphic.GraphicProvider", ctx)
        pic = doc.createInstance("com.sun.star.drawing.GraphicObjectShape")
        doc.DrawPage.add(pic)
        pic.Graphic = provider.queryGraphic((prop("URL", uno.systemPathToFileUrl(bitmap)),))
        pic.Size = Size(6000, 3000)
        export.setSourceDocument(pic)
        export.filter((prop("URL", uno.systemPathToFileUrl(f"{out}/lo-bitmap.wmf")), prop("MediaType", "image/x-wmf")))
        os.remove(bitmap)
        doc.close(True)

        doc = desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, (prop("Hidden", True),))
        text = doc.Text
        cur = text.createTextCursor()
        text.insertString(cur, "Drawings written by LibreOffice.", False)
        text.insertControlCharacter(cur, 0, False)
        frame = doc.createInstance("com.sun.star.text.TextFrame")
        frame.Size = Size(6000, 2000)
        frame.AnchorType = anchor("AS_CHARACTER")
        text.insertTextContent(cur, frame, False)
        frame.Text.setString("Boxed words here")
        text.insertControlCharacter(cur, 0, False)
        group = smgr.createInstanceWithContext("com.sun.star.drawing.ShapeCollection", ctx)
        for kind, x, color in (("RectangleShape", 0, 0x00AA00), ("EllipseShape", 3000, 0xFF8800)):
            s = doc.createInstance("com.sun.star.drawing." + kind)
            s.AnchorType = anchor("AT_PARAGRAPH")
            text.insertTextContent(cur, s, False)
            s.Position = Point(2000 + x, 6000)
            s.Size = Size(2500, 2500)
            s.FillColor = color
            group.add(s)
        doc.DrawPage.group(group)
        text.insertControlCharacter(cur, 0, False)
        chart = doc.createInstance("com.sun.star.text.TextEmbeddedObject")
        chart.CLSID = "12dcae26-281f-416f-a234-c3086127382e"
        chart.Size = Size(8000, 5000)
        chart.AnchorType = anchor("AS_CHARACTER")
        text.insertTextContent(cur, chart, False)
        model = chart.getEmbeddedObject()
        model.createDefaultChart()
        model.Data.setData(((3.0, 1.0), (5.0, 2.0), (2.0, 4.0)))
        text.insertControlCharacter(cur, 0, False)
        provider = smgr.createInstanceWithContext("com.sun.star.graphic.GraphicProvider", ctx)
        picture = doc.createInstance("com.sun.star.text.TextGraphicObject")
        picture.Graphic = provider.queryGraphic((prop("URL", uno.systemPathToFileUrl(f"{out}/lo-shapes.emf")),))
        picture.Size = Size(6000, 3000)
        picture.AnchorType = anchor("AS_CHARACTER")
        text.insertTextContent(cur, picture, False)
        doc.storeToURL(uno.systemPathToFileUrl(f"{out}/lo-drawings.docx"), (prop("FilterName", "MS Word 2007 XML"),))
        doc.close(True)


if __name__ == "__main__":
    main(sys.argv[1])
