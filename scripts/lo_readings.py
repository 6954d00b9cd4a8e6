#!/usr/bin/python3
"""Read a DOCX in LibreOffice as it stands, with every tracked change
accepted, and with every tracked change rejected.

Run with the system Python that has LibreOffice's `uno` module
(Debian's python3-uno). Prints one JSON object:
{"accepted": [paragraph texts], "rejected": [paragraph texts]}.

    /usr/bin/python3 scripts/lo_readings.py redline.docx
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


def paragraphs(doc):
    out = []
    enum = doc.getText().createEnumeration()
    while enum.hasMoreElements():
        element = enum.nextElement()
        if element.supportsService("com.sun.star.text.Paragraph"):
            out.append(element.getString())
        elif element.supportsService("com.sun.star.text.TextTable"):
            for name in element.getCellNames():
                cell = element.getCellByName(name)
                cells = cell.getText().createEnumeration()
                while cells.hasMoreElements():
                    out.append(cells.nextElement().getString())
    return out


def reading(desktop, ctx, url, command):
    doc = desktop.loadComponentFromURL(url, "_blank", 0, (prop("Hidden", True),))
    try:
        helper = ctx.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.DispatchHelper", ctx)
        frame = doc.getCurrentController().getFrame()
        helper.executeDispatch(frame, command, "", 0, ())
        return paragraphs(doc)
    finally:
        doc.close(True)


def main():
    path = os.path.abspath(sys.argv[1])
    profile = tempfile.mkdtemp(prefix="qrv-lo-")
    pipe = "qrv%d" % os.getpid()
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
        url = uno.systemPathToFileUrl(path)
        result = {
            "accepted": reading(desktop, ctx, url, ".uno:AcceptAllTrackedChanges"),
            "rejected": reading(desktop, ctx, url, ".uno:RejectAllTrackedChanges"),
        }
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
