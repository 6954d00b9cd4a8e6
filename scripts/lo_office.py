"""A headless LibreOffice session for the readers and benchmarks that drive
it through UNO (Debian's python3-uno, run with the system Python).

    with lo_office.session() as (ctx, desktop):
        doc = lo_office.load(desktop, path)
"""

import contextlib
import os
import shutil
import subprocess
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


@contextlib.contextmanager
def session():
    """Starts soffice on a private profile and pipe; yields (context, desktop)
    and shuts the office down afterwards, whatever happens."""
    profile = tempfile.mkdtemp(prefix="qrv-lo-")
    pipe = "qrv%d_%d" % (os.getpid(), time.monotonic_ns() % 1000000)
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
        try:
            yield ctx, desktop
        finally:
            try:
                desktop.terminate()
            except Exception:
                pass
    finally:
        try:
            office.wait(timeout=20)
        except subprocess.TimeoutExpired:
            office.kill()
        shutil.rmtree(profile, ignore_errors=True)


def load(desktop, path):
    """The document at path, opened hidden."""
    return desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(path)),
                                        "_blank", 0, (prop("Hidden", True),))


def dispatch(ctx, doc, command):
    """Runs a dispatch command such as .uno:AcceptAllTrackedChanges on doc."""
    helper = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.DispatchHelper", ctx)
    helper.executeDispatch(doc.getCurrentController().getFrame(), command, "", 0, ())
