#!/usr/bin/python3
"""LibreOffice's own comparison of document pairs, headless, timed: the peer
figure for bench_comparer_unrelated. Run with the system Python that has
LibreOffice's `uno` module, after `bench_comparer_unrelated --write DIR`:

    /usr/bin/python3 bench/lo_compare_unrelated.py DIR 10 100 500

For each page count it opens DIR/modified-<pages>.docx, compares it with
DIR/original-<pages>.docx (Edit > Track Changes > Compare) and prints the
seconds that took, the number of tracked changes, and, when the file
DIR/ours-<pages>.txt holds our seconds, the ratio ours / LibreOffice.
"""

import os
import sys
import time

import uno

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import lo_office  # noqa: E402
from lo_office import prop  # noqa: E402


def main():
    folder = os.path.abspath(sys.argv[1])
    pages = sys.argv[2:] or ["10", "100", "500"]
    for name in os.listdir(folder):  # locks left by a LibreOffice that crashed
        if name.startswith(".~lock.") and name.endswith("#"):
            os.remove(os.path.join(folder, name))
    with lo_office.session() as (ctx, desktop):
        helper = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.DispatchHelper", ctx)
        for n in pages:
            modified = uno.systemPathToFileUrl(os.path.join(folder, "modified-%s.docx" % n))
            original = uno.systemPathToFileUrl(os.path.join(folder, "original-%s.docx" % n))
            start = time.monotonic()
            try:
                doc = desktop.loadComponentFromURL(modified, "_blank", 0, (prop("Hidden", True),))
                frame = doc.getCurrentController().getFrame()
                start = time.monotonic()
                helper.executeDispatch(frame, ".uno:CompareDocuments", "", 0, (prop("URL", original),))
                seconds = time.monotonic() - start
                changes = doc.getRedlines().getCount() if hasattr(doc, "getRedlines") else -1
                doc.close(True)
            except Exception as e:  # LibreOffice itself gave up (it may have crashed)
                print("%4s pages: LibreOffice failed after %.1f s: %s" % (n, time.monotonic() - start,
                                                                        e), flush=True)
                break
            line = "%4s pages: LibreOffice compare %8.3f s, %d tracked changes" % (n, seconds, changes)
            ours = os.path.join(folder, "ours-%s.txt" % n)
            if os.path.exists(ours):
                mine = float(open(ours).read().strip())
                line += ", ours %.3f s (ratio %.2f)" % (mine, mine / seconds)
            print(line, flush=True)


if __name__ == "__main__":
    main()
