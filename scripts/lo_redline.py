#!/usr/bin/python3
"""Write LibreOffice's own redline of two DOCX files: opens the modified
document, compares it with the original (.uno:CompareDocuments) and saves
the result as DOCX. Run with the system Python that has LibreOffice's `uno`
module (Debian's python3-uno):

    /usr/bin/python3 scripts/lo_redline.py original.docx modified.docx redline.docx
"""

import os
import sys

import uno

import lo_office
from lo_office import prop


def main():
    original, modified, out = (os.path.abspath(p) for p in sys.argv[1:4])
    with lo_office.session() as (ctx, desktop):
        doc = lo_office.load(desktop, modified)
        try:
            helper = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.DispatchHelper", ctx)
            helper.executeDispatch(doc.getCurrentController().getFrame(), ".uno:CompareDocuments", "", 0,
                                   (prop("URL", uno.systemPathToFileUrl(original)),))
            doc.storeToURL(uno.systemPathToFileUrl(out), (prop("FilterName", "MS Word 2007 XML"),))
        finally:
            doc.close(True)


if __name__ == "__main__":
    main()
