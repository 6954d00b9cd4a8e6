#!/usr/bin/env python3
"""Change counts of common edits: ours against LibreOffice's own comparison.

Builds small pairs with python-docx (a deleted paragraph before, after and
between tables, short and long; a replaced word; a date; a moved sentence and
a moved paragraph; a split and a joined paragraph; an edited cell; an added
row; bold on a word; ...),
compares each with our engine (the revision list's length, and the changes
of headers and footers, which that list does not read) and, in the same
run, with LibreOffice's Edit > Track Changes > Compare, headless (the number
of tracked changes it records), and prints both counts per case and in
total. Run from the project root after `make build`:

    PYTHONPATH=build/python python3 bench/reviewer_counts.py

LibreOffice runs under the system Python that has its `uno` module
(Debian's python3-uno); without it only our counts are printed.
"""

import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent


def lo_counts(pairs, kinds=False):
    """Under the system Python: LibreOffice's change count of each pair, or
    with kinds {"count": n, "kinds": {redline type: n}}."""
    import uno

    sys.path.insert(0, str(HERE.parent / "scripts"))
    import lo_office
    from lo_office import prop

    # A session compares one pair: this office does not survive a second
    # comparison in one session.
    out = []
    for original, modified in pairs:
        with lo_office.session() as (ctx, desktop):
            helper = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.DispatchHelper", ctx)
            doc = lo_office.load(desktop, modified)
            try:
                frame = doc.getCurrentController().getFrame()
                helper.executeDispatch(frame, ".uno:CompareDocuments", "", 0,
                                       (prop("URL", uno.systemPathToFileUrl(os.path.abspath(original))),))
                redlines = doc.getRedlines()
                if not kinds:
                    out.append(redlines.getCount())
                    continue
                by_kind, each = {}, redlines.createEnumeration()
                while each.hasMoreElements():
                    kind = each.nextElement().getPropertyValue("RedlineType")
                    by_kind[kind] = by_kind.get(kind, 0) + 1
                out.append({"count": redlines.getCount(), "kinds": by_kind})
            finally:
                doc.close(True)
    return out


def document(items):
    """The document builder of the end-to-end tests (tests/python/builders.py)."""
    sys.path.insert(0, str(HERE.parent / "tests" / "python"))
    import builders

    return builders.blocks(items)


def cases():
    t1 = [["a1", "b1"], ["a2", "b2"]]
    t2 = [["x1", "y1"], ["x2", "y2"]]
    long = ["Long paragraph %d holds a number of words so that it reads like real prose in a contract." % i
            for i in range(10)]
    ten = ["Paragraph number %d has some words in it." % i for i in range(10)]
    plain = [("Make ", False), ("this", False), (" bold.", False)]
    bold = [("Make ", False), ("this", True), (" bold.", False)]
    return {
        "deleted before a table": (["Intro one.", "Second, deleted.", t1, "After the table."],
                                   ["Intro one.", t1, "After the table."]),
        "deleted first of three before a table": (["Alpha.", "Beta.", "Gamma.", t1, "End."],
                                                  ["Beta.", "Gamma.", t1, "End."]),
        "deleted long before a table": (long + [t1, "End."], long[:-1] + [t1, "End."]),
        "deleted after a table": (["Intro.", t1, "After one.", "After two."], ["Intro.", t1, "After two."]),
        "deleted between tables": (["Intro.", t1, "Between.", t2, "End."], ["Intro.", t1, t2, "End."]),
        "deleted before a nested table": (["Intro.", "Gone.", ("nested", t1), "End."],
                                          ["Intro.", ("nested", t1), "End."]),
        "deleted among ten": (ten, ten[:5] + ten[6:]),
        "empty paragraphs around edits": (["Intro here.", "First para."] + [""] * 10 + ["Tail here."],
                                          ["Intro here."] + [""] * 10 + ["Inserted para.", "Tail here."]),
        "replaced word": (["The quick brown fox jumps."], ["The quick red fox jumps."]),
        "decimal number": (["The price is 3.50 today."], ["The price is 4.25 today."]),
        "date": (["Signed on 10/17/2003 by both."], ["Signed on 11/2/2007 by both."]),
        "moved paragraph": (long[:6], long[1:4] + long[:1] + long[4:6]),
        "last paragraph moved up": (long[:6], long[:2] + long[5:6] + long[2:5]),
        "paragraph moved to the end": (long[:6], long[1:6] + long[:1]),
        "moved sentence": (["First sentence here. Second sentence there.", "Other."],
                           ["Second sentence there. First sentence here.", "Other."]),
        "split paragraph": (["One part of text. Another part of text."],
                            ["One part of text.", "Another part of text."]),
        "joined paragraphs": (["One part of text.", "Another part of text."],
                              ["One part of text. Another part of text."]),
        "edited cell": (["Intro.", t1, "End."], ["Intro.", [["a1", "b1"], ["a2", "changed"]], "End."]),
        "added row": (["Intro.", t1, "End."], ["Intro.", t1 + [["a3", "b3"]], "End."]),
        "bold on a word": ([("bold", plain)], [("bold", bold)]),
        "paragraph added at the end": (["One here.", "Two here."], ["One here.", "Two here.", "Three is new."]),
        "table and paragraph deleted at the end": (["One.", "Two words here old.", t1, "x"],
                                                   ["One.", "Two words here"]),
        "runs of empty paragraphs around a replacement": (["Word document with a background."] + [""] * 11,
                                                          [""] * 10 + ["A paragraph inserted here."] + [""]),
    }


def unchanged_content_cases():
    """Shapes around content that did not change, built by the tests'
    builders (tests/python/test_compare_unchanged.py): pictures, indented
    and CRLF XML, hyperlinks, another program's forms of the same
    properties, two ids of one list. name: (original bytes, modified bytes)."""
    sys.path.insert(0, str(HERE.parent / "tests" / "python"))
    import test_compare_unchanged as shapes

    out = {name: (pair[0](), pair[1]()) for name, pair in shapes.PAIRS.items()}
    for name, (before, after, _) in shapes.KEPT.items():
        make = (lambda runs: shapes.split_word(*runs)) if len(before) == 2 else (lambda runs: shapes.blocks(runs))
        out[name] = (make(before), make(after))
    return out


def moved_story_cases():
    """A paragraph moved inside a header and inside a footnote, in the
    middle and as the story's last. name: (original bytes, modified bytes)."""
    sys.path.insert(0, str(HERE.parent / "tests" / "python"))
    import builders

    texts = ["Story paragraph %d holds a number of words that a reader follows." % i for i in range(5)]
    shapes = {"moved": (texts, texts[1:4] + texts[:1] + texts[4:]),
              "last moved up": (texts, texts[:1] + texts[4:] + texts[1:4])}

    def note(paragraphs):
        return builders.with_notes(builders.build(["x"]), [("The body refers to a note.", ["1"])],
                                   [("1", ["The note begins here."] + paragraphs)])

    out = {}
    for story, make in (("header", builders.with_header), ("footnote", note)):
        for shape, (before, after) in shapes.items():
            out["%s: paragraph %s" % (story, shape)] = (make(before), make(after))
    return out


def closing_cases():
    """The body's last paragraph deleted, inserted or moved where it differs
    in style from the one before it (tests/python/test_compare_reviewer.py).
    name: (original bytes, modified bytes)."""
    sys.path.insert(0, str(HERE.parent / "tests" / "python"))
    import test_compare_reviewer as shapes

    return {"styled: " + name: (shapes.styled(before), shapes.styled(after))
            for name, (before, after, _) in shapes.CLOSING.items()}


def header_footer_changes(native, redline):
    """The changes of headers and footers (the revision list reads the body
    and the notes alone), as a reviewer counts them: a move's text and
    marks on one side are one."""
    n, last = 0, None
    for c in json.loads(native.list_changes_json(redline)):
        if not c["id"].startswith(("header", "footer")):
            continue
        key = (c["id"].split(":")[0], c["kind"], c.get("move_name"), c.get("move_side"))
        if key != last or c["kind"] != "move":
            n += 1
        last = key
    return n


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("--lo", "--lo-kinds"):
        files = sys.argv[2:]
        print(json.dumps(lo_counts(list(zip(files[0::2], files[1::2])), kinds=sys.argv[1] == "--lo-kinds")))
        return
    from quorvel_redlines import _native

    folder = pathlib.Path(tempfile.mkdtemp(prefix="qrv-counts-"))
    try:
        names, files, ours = [], [], []
        built = {name: (document(before), document(after)) for name, (before, after) in cases().items()}
        built.update(unchanged_content_cases())
        built.update(moved_story_cases())
        built.update(closing_cases())
        for k, (name, (original, modified)) in enumerate(built.items()):
            a, b = folder / ("%02d.docx" % k), folder / ("%02d.modified.docx" % k)
            a.write_bytes(original)
            b.write_bytes(modified)
            redline = _native.compare_documents(original, modified)
            names.append(name)
            files += [str(a), str(b)]
            ours.append(len(json.loads(_native.get_revisions_json(redline))) + header_footer_changes(_native, redline))
        theirs = None
        if shutil.which("soffice") and os.path.exists("/usr/bin/python3"):
            done = subprocess.run(["/usr/bin/python3", __file__, "--lo"] + files, capture_output=True, text=True)
            if done.returncode == 0 and done.stdout.strip():
                theirs = json.loads(done.stdout.strip().splitlines()[-1])
        width = max(len(n) for n in names)
        print("%-*s %5s %12s" % (width, "case", "ours", "LibreOffice"))
        for k, name in enumerate(names):
            print("%-*s %5d %12s" % (width, name, ours[k], "-" if theirs is None else theirs[k]))
        print("%-*s %5d %12s" % (width, "total", sum(ours), "-" if theirs is None else sum(theirs)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
