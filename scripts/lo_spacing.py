#!/usr/bin/python3
"""Read the paragraph spacing LibreOffice gives each paragraph of a DOCX
(body and table cells) with every tracked change accepted.

Run with the system Python that has LibreOffice's `uno` module. Prints a
JSON list of [text, space above, space below, line spacing mode, line
spacing height] per paragraph (lengths in 1/100 mm).

    /usr/bin/python3 scripts/lo_spacing.py document.docx
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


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
    path = os.path.abspath(sys.argv[1])
    profile = tempfile.mkdtemp(prefix="qrv-lo-")
    pipe = "qrvs%d" % os.getpid()
    office = subprocess.Popen(
        ["soffice", "--headless", "--invisible", "--norestore", "--nologo",
         "-env:UserInstallation=file://" + profile,
         "--accept=pipe,name=%s;urp;" % pipe],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        ctx = None
        for _ in range(120):
            try:
                ctx = resolver.resolve(
                    "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                time.sleep(0.5)
        if ctx is None:
            raise SystemExit("LibreOffice did not start")
        desktop = ctx.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.Desktop", ctx)
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0,
                                           (prop("Hidden", True),))
        try:
            helper = ctx.ServiceManager.createInstanceWithContext(
                "com.sun.star.frame.DispatchHelper", ctx)
            helper.executeDispatch(doc.getCurrentController().getFrame(),
                                   ".uno:AcceptAllTrackedChanges", "", 0, ())
            result = paragraphs(doc.getText())
        finally:
            doc.close(True)
        try:
            desktop.terminate()
        except Exception:
            pass
        print(json.dumps(result))
    finally:
        try:
            office.wait(timeout=20)
        except subprocess.TimeoutExpired:
            office.kill()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
