#!/usr/bin/python3
"""Time LibreOffice's own document comparison of two DOCX files, headless.

Opens the modified document, compares it with the original
(.uno:CompareDocuments) and prints the seconds the comparison took, load
time excluded. Run with the system Python that has LibreOffice's `uno`
module (Debian's python3-uno):

    /usr/bin/python3 bench/lo_compare.py original.docx modified.docx
"""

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


def main():
    original = os.path.abspath(sys.argv[1])
    modified = os.path.abspath(sys.argv[2])
    profile = tempfile.mkdtemp(prefix="qrv-lo-")
    pipe = "qrvcmp%d" % os.getpid()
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
        doc = desktop.loadComponentFromURL(
            uno.systemPathToFileUrl(modified), "_blank", 0, (prop("Hidden", True),))
        helper = ctx.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.DispatchHelper", ctx)
        frame = doc.getCurrentController().getFrame()
        start = time.monotonic()
        helper.executeDispatch(frame, ".uno:CompareDocuments", "", 0,
                               (prop("URL", uno.systemPathToFileUrl(original)),))
        seconds = time.monotonic() - start
        doc.close(True)
        try:
            desktop.terminate()
        except Exception:
            pass
        print("%.3f" % seconds)
    finally:
        try:
            office.wait(timeout=20)
        except subprocess.TimeoutExpired:
            office.kill()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
