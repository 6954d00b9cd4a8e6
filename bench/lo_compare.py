#!/usr/bin/python3
"""Time LibreOffice's own document comparison of DOCX pairs, headless.

For each pair opens the modified document, compares it with the original
(.uno:CompareDocuments) and prints the seconds the comparison took, load
time excluded, one line a pair, all in one office session. Run with the
system Python that has LibreOffice's `uno` module (Debian's python3-uno):

    /usr/bin/python3 bench/lo_compare.py original.docx modified.docx [original2 modified2 ...]
"""

import os
import sys
import time

import uno

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import lo_office  # noqa: E402
from lo_office import prop  # noqa: E402


def main():
    pairs = list(zip(sys.argv[1::2], sys.argv[2::2]))
    with lo_office.session() as (ctx, desktop):
        helper = ctx.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.DispatchHelper", ctx)
        for original, modified in pairs:
            doc = lo_office.load(desktop, modified)
            frame = doc.getCurrentController().getFrame()
            start = time.monotonic()
            helper.executeDispatch(frame, ".uno:CompareDocuments", "", 0,
                                   (prop("URL", uno.systemPathToFileUrl(os.path.abspath(original))),))
            seconds = time.monotonic() - start
            doc.close(True)
            print("%.3f" % seconds, flush=True)


if __name__ == "__main__":
    main()
