#!/usr/bin/python3
"""Time LibreOffice's own document comparison of two DOCX files, headless.

Opens the modified document, compares it with the original
(.uno:CompareDocuments) and prints the seconds the comparison took, load
time excluded. Run with the system Python that has LibreOffice's `uno`
module (Debian's python3-uno):

    /usr/bin/python3 bench/lo_compare.py original.docx modified.docx
"""

import os
import sys
import time

import uno

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import lo_office  # noqa: E402
from lo_office import prop  # noqa: E402


def main():
    original = os.path.abspath(sys.argv[1])
    with lo_office.session() as (ctx, desktop):
        doc = lo_office.load(desktop, sys.argv[2])
        helper = ctx.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.DispatchHelper", ctx)
        frame = doc.getCurrentController().getFrame()
        start = time.monotonic()
        helper.executeDispatch(frame, ".uno:CompareDocuments", "", 0,
                               (prop("URL", uno.systemPathToFileUrl(original)),))
        seconds = time.monotonic() - start
        doc.close(True)
    print("%.3f" % seconds)


if __name__ == "__main__":
    main()
