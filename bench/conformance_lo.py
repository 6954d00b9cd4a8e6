#!/usr/bin/python3
"""LibreOffice's side of the conformance run: one headless office on a
profile of its own, given jobs as JSON on stdin, one per line:
  {"op": "pdf", "in": PATH, "out": PATH}       export as PDF
  {"op": "read", "in": PATH, "mode": "accept"|"reject"|"asis"}
                                                the paragraphs' texts
Prints one JSON line per job: {"ok": true, ...} or {"ok": false, "error": ...}.
Run with the system Python that has LibreOffice's `uno` module:

    /usr/bin/python3 bench/conformance_lo.py /tmp/lo-conf84-1 < jobs.jsonl
"""
import json
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "scripts"))

import uno  # noqa: E402

import lo_office  # noqa: E402
from lo_office import prop  # noqa: E402
from lo_readings import paragraphs  # noqa: E402


def start(profile):
    pipe = "conf84_%d_%d" % (os.getpid(), time.monotonic_ns() % 1000000)
    office = subprocess.Popen(
        ["soffice", "--headless", "--invisible", "--norestore", "--nologo",
         "-env:UserInstallation=" + pathlib.Path(profile).resolve().as_uri(),
         "--accept=pipe,name=%s;urp;" % pipe],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(240):
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            return office, ctx, ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        except Exception:
            if office.poll() is not None:
                break
            time.sleep(0.25)
    office.kill()
    raise SystemExit("LibreOffice did not start")


def run(ctx, desktop, job):
    doc = lo_office.load(desktop, job["in"])
    if doc is None:
        return {"ok": False, "error": "LibreOffice did not open the document"}
    try:
        if job["op"] == "pdf":
            doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(job["out"])),
                           (prop("FilterName", "writer_pdf_Export"),))
            return {"ok": True}
        mode = job.get("mode", "asis")
        if mode != "asis":
            lo_office.dispatch(ctx, doc, ".uno:AcceptAllTrackedChanges" if mode == "accept"
                               else ".uno:RejectAllTrackedChanges")
        return {"ok": True, "paragraphs": paragraphs(doc)}
    finally:
        doc.close(True)


def main():
    office, ctx, desktop = start(sys.argv[1])
    try:
        for line in sys.stdin:
            if not line.strip():
                continue
            job = json.loads(line)
            try:
                result = run(ctx, desktop, job)
            except Exception as e:  # LibreOffice's own failure on this document
                result = {"ok": False, "error": f"{type(e).__name__}: {e}"}
            print(json.dumps(result), flush=True)
    finally:
        try:
            desktop.terminate()
        except Exception:
            pass
        try:
            office.wait(timeout=20)
        except subprocess.TimeoutExpired:
            office.kill()


if __name__ == "__main__":
    main()
