#!/usr/bin/env python3
"""A conformance run over a folder of real documents: every document is
edited, compared, viewed, sent back, rendered and validated, each engine call
in a child process of its own under a time and memory budget, and every
shortfall is printed with the command that reproduces it.

    make conformance [CORPUS=DIR]
    python3 bench/conformance.py [--corpus DIR] [--build DIR] [--jobs N]
        [--only NAME ...] [--check CHECK ...] [--json OUT.json] [--compare OLD.json]

Checks (--check): redline (the invariant on seeded edits and similar pairs,
read without the engine), lo-redline (LibreOffice's accept and reject of a
sample), nochange (re-zipped and re-saved copies), counts (changes of an edit
against the reviewer's count), views (both Markdown views back through
redline_documents, one-word edits, diff_json hunks), render (docx_to_pdf beside
LibreOffice's PDF), soundness (coded refusals within budget, written documents
that open and read back, no new validation findings).

Known differences (bench/conformance_known.json) are listed, not counted.
LibreOffice outputs are cached under build/conformance/lo-cache by SHA-256.
"""
import argparse
import difflib
import hashlib
import io
import json
import os
import pathlib
import pickle
import random
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import conformance_read  # noqa: E402

AUTHOR = "Conformance"
DATE = "2025-01-01T00:00:00Z"
CHECKS = ("redline", "lo-redline", "nochange", "counts", "views", "render", "revisions", "soundness")
EDITS = ("word", "delete", "insert", "cell", "bold")
# The reviewer's count of each edit, a paragraph's text and mark one change.
REVIEWER = {"word": 2, "delete": 1, "insert": 1, "cell": 2, "bold": 1}
CODED = re.compile(r"^[A-Z][A-Z0-9_]{2,}(:|$)")
NEW_WORD = "Zyxwv"
INSERTED = "Conformance inserted this paragraph here."

# ---------------------------------------------------------------------------
# Calls in child processes


class Call:
    """The outcome of one engine call: kind is ok, refused, uncoded, error,
    timeout, memory or crash."""

    def __init__(self, name, kind, value=None, text="", seconds=0.0, peak_kb=0, warnings=()):
        self.name, self.kind, self.value, self.text = name, kind, value, text
        self.seconds, self.peak_kb = seconds, peak_kb
        self.warnings = list(warnings)  # the texts of the warnings the call gave

    @property
    def ok(self):
        return self.kind == "ok"

    def record(self):
        return {"call": self.name, "kind": self.kind, "seconds": round(self.seconds, 4),
                "peak_mb": round(self.peak_kb / 1024, 1), **({"text": self.text[:300]} if self.text else {})}


def outcome_problem(call):
    """What is wrong with how a call ended, or None: a result or a coded
    refusal is sound; anything else is not."""
    if call.kind in ("ok", "refused"):
        return None
    return f"{call.name} ended {call.kind}" + (f": {call.text[:200]}" if call.text else "")


def _rss_kb():
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024
    except OSError:
        return 0


def run_call(name, fn, *args, timeout=60.0, memory_mb=4096, **kwargs):
    """fn(*args, **kwargs) in a forked child under an address-space limit and
    a timeout; the child's peak RSS beyond what it inherited is its cost."""
    from quorvel_redlines import QuorvelError
    r, wfd = os.pipe()
    base = _rss_kb()
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            import faulthandler
            faulthandler.disable()  # a crash is the finding, not a trace on the terminal
            limit = memory_mb * 1024 * 1024 + base * 1024
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            told = []
            try:
                import warnings
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    value = fn(*args, **kwargs)
                told = [str(w.message) for w in caught]
                out = ("ok", value, "")
            except QuorvelError as e:
                text = str(e)
                out = ("refused" if CODED.match(text) else "uncoded", None, text)
            except MemoryError:
                out = ("memory", None, "MemoryError")
            except BaseException as e:  # every other exception is the finding
                out = ("error", None, f"{type(e).__name__}: {e}")
            data = pickle.dumps(out + (told,), protocol=pickle.HIGHEST_PROTOCOL)
        except BaseException as e:
            data = pickle.dumps(("error", None, f"{type(e).__name__}: {e}"))
        view = memoryview(data)
        while view:
            n = os.write(wfd, view)
            view = view[n:]
        os._exit(0)
    os.close(wfd)
    chunks, deadline, timed_out = [], start + timeout, False
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            timed_out = True
            break
        ready, _, _ = select.select([r], [], [], left)
        if not ready:
            continue
        chunk = os.read(r, 1 << 20)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(r)
    if timed_out:
        os.kill(pid, signal.SIGKILL)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.monotonic() - start
    peak = max(0, usage.ru_maxrss - base)
    if timed_out:
        return Call(name, "timeout", text=f"over {timeout:g} s", seconds=seconds, peak_kb=peak)
    if os.WIFSIGNALED(status):
        sig = os.WTERMSIG(status)
        return Call(name, "crash", text=f"signal {sig}", seconds=seconds, peak_kb=peak)
    try:
        kind, value, text, *told = pickle.loads(b"".join(chunks))
    except Exception:
        return Call(name, "crash", text="no result from the child", seconds=seconds, peak_kb=peak)
    if kind == "error" and "MemoryError" in text:
        kind = "memory"
    return Call(name, kind, value, text, seconds, peak, told[0] if told else ())


# ---------------------------------------------------------------------------
# Seeded python-docx edits


W = conformance_read.W
qn = conformance_read.w
WORD_RE = re.compile(r"(?<![\w'’-])[^\W\d_]{4,}(?![\w'’-])")
# What makes a paragraph's edit count differently from a plain one: fields,
# tracked changes, notes and comments, drawings and text boxes, sections.
NOT_PLAIN = {qn(n) for n in ("fldChar", "fldSimple", "instrText", "ins", "del", "moveFrom", "moveTo",
                             "commentRangeStart", "commentRangeEnd", "commentReference", "footnoteReference",
                             "endnoteReference", "txbxContent", "drawing", "pict", "object", "sectPr",
                             "rPrChange", "pPrChange", "customXml", "subDoc", "altChunk")}
NOT_PLAIN.add(f"{{{conformance_read.MC}}}AlternateContent")
AROUND = {qn("txbxContent"), qn("ins"), qn("del"), qn("moveFrom"), qn("moveTo"), qn("customXml"),
          f"{{{conformance_read.MC}}}AlternateContent"}


def simple_paragraph(p):
    """A paragraph whose edit has one reviewer count: no field, tracked
    change, note, comment, drawing or section break in or around it."""
    if any(d.tag in NOT_PLAIN for d in p.iterdescendants()):
        return False
    a = p.getparent()
    while a is not None:
        if a.tag in AROUND:
            return False
        a = a.getparent()
    return True


def text_of(p):
    return "".join(t.text or "" for t in p.iter(qn("t")))


def inside(el, tag, stop):
    a = el.getparent()
    while a is not None and a is not stop:
        if a.tag == tag:
            return True
        a = a.getparent()
    return False


def replace_word(rng, paragraphs):
    """Replaces one word of one w:t of a random paragraph: (old, new) or None."""
    return replace_word_among(rng, [t for p in paragraphs for t in p.iter(qn("t"))])


def replace_word_among(rng, texts):
    """Replaces one word of one of the w:t elements texts: (old, new) or None."""
    choices = [(t, m) for t in texts for m in WORD_RE.finditer(t.text or "")]
    if not choices:
        return None
    t, m = rng.choice(choices)
    old = m.group()
    new = NEW_WORD if old[0].isupper() else NEW_WORD.lower()
    t.text = t.text[:m.start()] + new + t.text[m.end():]
    return old, new


def make_edit(docx_bytes, kind, rng):
    """The document with one python-docx edit, or None where it has no place
    for one: (modified bytes, what was done)."""
    import docx
    d = docx.Document(io.BytesIO(docx_bytes))
    body = d.element.body
    top = [p for p in body if p.tag == qn("p") and simple_paragraph(p)]
    with_text = [p for p in top if WORD_RE.search(text_of(p))]
    flowing = [p for p in body.iter(qn("p")) if not inside(p, qn("tc"), body) and simple_paragraph(p)
               and any(WORD_RE.search(t.text or "") for t in p.iter(qn("t")))]
    if kind == "word":
        if not flowing:
            return None
        done = replace_word(rng, [rng.choice(flowing)])
        what = f"word {done[0]!r} replaced by {done[1]!r}"
    elif kind == "cell":
        cells = [p for p in body.iter(qn("p")) if inside(p, qn("tc"), body) and simple_paragraph(p)
                 and any(WORD_RE.search(t.text or "") for t in p.iter(qn("t")))]
        if not cells:
            return None
        done = replace_word(rng, [rng.choice(cells)])
        what = f"cell word {done[0]!r} replaced by {done[1]!r}"
    elif kind == "delete":
        if len([p for p in body if p.tag == qn("p")]) < 2 or not with_text:
            return None
        p = rng.choice(with_text)
        what = f"paragraph {text_of(p)[:60]!r} deleted"
        body.remove(p)
    elif kind == "insert":
        if not top:
            return None
        after = rng.choice(with_text or top)
        from copy import deepcopy
        new = deepcopy(after)
        for c in list(new):
            if c.tag != qn("pPr"):
                new.remove(c)
        ppr = new.find(qn("pPr"))
        if ppr is not None:
            for c in list(ppr):
                if c.tag not in (qn("pStyle"), qn("jc"), qn("ind"), qn("spacing")):
                    ppr.remove(c)
        r = new.makeelement(qn("r"), {})
        t = r.makeelement(qn("t"), {})
        t.text = INSERTED
        r.append(t)
        new.append(r)
        after.addnext(new)
        what = f"paragraph inserted after {text_of(after)[:60]!r}"
    elif kind == "bold":
        runs = []
        for p in flowing:
            for r in p.iter(qn("r")):
                rpr = r.find(qn("rPr"))
                if WORD_RE.search("".join(t.text or "" for t in r.findall(qn("t")))) and (
                        rpr is None or (rpr.find(qn("b")) is None and rpr.find(qn("rStyle")) is None)):
                    runs.append(r)
        if not runs:
            return None
        from docx.text.run import Run
        r = rng.choice(runs)
        Run(r, None).bold = True
        what = f"run {''.join(t.text or '' for t in r.findall(qn('t')))[:60]!r} made bold"
    else:
        raise ValueError(kind)
    out = io.BytesIO()
    d.save(out)
    return out.getvalue(), what


def resave(docx_bytes):
    import docx
    out = io.BytesIO()
    docx.Document(io.BytesIO(docx_bytes)).save(out)
    return out.getvalue()


def rezip(docx_bytes):
    """The same parts in the same order, compressed afresh."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(docx_bytes)) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            dst.writestr(info.filename, src.read(info.filename))
    return out.getvalue()


# ---------------------------------------------------------------------------
# Check functions: each returns a list of problems (empty when it holds).


def first_difference(expected, got):
    for i, (a, b) in enumerate(zip(expected, got)):
        if a != b:
            return f"paragraph {i}: expected {a[:70]!r}, got {b[:70]!r}"
    if len(expected) != len(got):
        i = min(len(expected), len(got))
        extra = (got[i] if len(got) > i else expected[i])[:70]
        return f"{len(got)} paragraphs where {len(expected)} expected (first extra or missing: {extra!r})"
    return None


def check_invariant(original, modified, redline, author=AUTHOR, read=conformance_read.paragraphs):
    """Accepting every change of the redline reads as the modified document,
    rejecting the author's changes as the original (both read with their own
    changes accepted)."""
    problems = []
    for side, expected, got in (("accept", read(modified), read(redline)),
                                ("reject", read(original), read(redline, reject=author))):
        diff = first_difference(expected, got)
        if diff:
            problems.append(f"{side}: {diff}")
    return problems


def check_story_invariant(original, modified, redline, author=AUTHOR, read=conformance_read.stories):
    """The invariant in the headers, footers and notes: each story of the
    redline accepted reads as the modified document's, rejected as the
    original's (a story either side lacks is left out)."""
    problems = []
    for side, expected, got in (("accept", read(modified), read(redline)),
                                ("reject", read(original), read(redline, reject=author))):
        for story in sorted(set(expected) & set(got) - {"body"}):
            diff = first_difference(expected[story], got[story])
            if diff:
                problems.append(f"{side} {story}: {diff}")
    return problems


def own(changes, author=AUTHOR):
    return [c for c in changes if c.get("author") == author]


def reviewer_units(changes):
    """Changes as a reviewer counts them: consecutive changes of one kind
    (a deleted paragraph's text, run by run, and its mark) are one."""
    n, last = 0, None
    for c in changes:
        if c.get("kind") != last:
            n += 1
        last = c.get("kind")
    return n


def check_no_change(changes, author=AUTHOR):
    mine = own(changes, author)
    if not mine:
        return []
    kinds = {}
    for c in mine:
        key = f"{c.get('kind')}/{c.get('target')}"
        kinds[key] = kinds.get(key, 0) + 1
    return [f"{len(mine)} changes where none: " + ", ".join(f"{k} {v}" for k, v in sorted(kinds.items()))
            + f"; first {mine[0].get('text', '')[:50]!r}"]


def joined_changes(changes, author=AUTHOR):
    """The author's changes in order, a change split over runs joined."""
    out = []
    for c in own(changes, author):
        if out and out[-1][0] == c["kind"] and c.get("target") == "text":
            out[-1] = (c["kind"], out[-1][1] + c.get("text", ""))
        else:
            out.append((c["kind"], c.get("text", "")))
    return sorted(out)


def check_one_edit(changes, old, new, author=AUTHOR):
    got = joined_changes(changes, author)
    want = [("deletion", old), ("insertion", new)]
    return [] if got == want else [f"changes {got[:6]} where {want} expected"]


def check_view_invariant(original, redline, old, new, author=AUTHOR, read=conformance_read.paragraphs):
    """The view's one-word edit: rejecting reads as the original, accepting
    as the original with that word replaced in one paragraph."""
    problems = []
    before = read(original)
    diff = first_difference(before, read(redline, reject=author))
    if diff:
        problems.append(f"reject: {diff}")
    after = read(redline)
    if len(after) != len(before):
        problems.append(f"accept: {len(after)} paragraphs where {len(before)} expected")
    else:
        changed = [i for i, (a, b) in enumerate(zip(before, after)) if a != b]
        if len(changed) != 1 or after[changed[0]].replace(new, old, 1) != before[changed[0]]:
            problems.append(f"accept: paragraphs {changed[:5]} differ where one word {old!r} -> {new!r} expected")
    return problems


HUNK_AT = re.compile(r"^body:p:(\d+)$")
LINK = re.compile(r"!?\[([^\]]*)\]\([^)]*\)")


def hunk_sides(text):
    """The removed and added text of a hunk, its Markdown marks and links
    read as the text they show."""
    def plain(parts):
        return LINK.sub(r"\1", "".join(parts)).replace("*", "").replace("_", "")
    return plain(re.findall(r"\[-(.*?)-\]", text, re.S)), plain(re.findall(r"\{\+(.*?)\+\}", text, re.S))


def check_hunks(hunks, original_paragraphs, old, new):
    """One hunk, at the paragraph holding the edited word, showing it."""
    if len(hunks) != 1:
        return [f"{len(hunks)} hunks where 1 expected: {[h.get('at') for h in hunks][:5]}"]
    h = hunks[0]
    m = HUNK_AT.match(h.get("at", ""))
    problems = []
    if hunk_sides(h.get("text", "")) != (old, new):
        problems.append(f"hunk text {h.get('text', '')[:80]!r} does not show {old!r} -> {new!r}")
    if m and original_paragraphs is not None:
        n = int(m.group(1))
        if n >= len(original_paragraphs) or old not in original_paragraphs[n]:
            problems.append(f"hunk at {h.get('at')} which reads "
                            f"{(original_paragraphs[n] if n < len(original_paragraphs) else '')[:60]!r}")
    return problems


PRIVATE_USE = re.compile("[\ue000-\uf8ff]")
LEADER = re.compile(r"[.·_-]{4,}")


def words(text):
    """The words of a PDF's text, in lower case: symbol-font bullets
    (private-use codes), dot leaders and tokens of no letter or digit are no
    words. Case is left out since capitals and small capitals are a matter
    of drawing: our text layer keeps the document's letters where
    LibreOffice's holds the capitals it draws."""
    text = LEADER.sub(" ", PRIVATE_USE.sub(" ", text)).lower()
    return [t for t in text.split() if any(ch.isalnum() for ch in t)]


# A stretch of unmatched words longer than this is not matched letter by letter.
REJOIN_CHARS = 4000


def rejoined(reference, ours):
    """How many words of `reference` the letters of `ours` hold in the same
    order, where the two split the same text into words differently:
    pdftotext guesses word breaks from glyph positions, so an ideograph
    drawn with a fallback face's advance, a list label's gap or a word
    broken at a narrow cell's edge ("col1Heade" "r") splits or joins words
    without losing a letter. A word counts when every one of its letters is
    matched."""
    def letters(word):
        return "".join(ch for ch in word if ch.isalnum())

    reference = [letters(w) for w in reference]
    text = "".join(letters(w) for w in ours)
    if not text or sum(map(len, reference)) > REJOIN_CHARS or len(text) > REJOIN_CHARS:
        return 0
    joined = "".join(reference)
    held = [False] * len(joined)
    sm = difflib.SequenceMatcher(None, joined, text, autojunk=False)
    for block in sm.get_matching_blocks():
        held[block.a:block.a + block.size] = [True] * block.size
    count, at = 0, 0
    for word in reference:
        count += all(held[at:at + len(word)])
        at += len(word)
    return count


def words_in_order(reference, ours):
    """The fraction of the reference's words that ours has in the same order
    (matched blocks of a longest-common-subsequence approximation; a stretch
    where the two split the same letters into other words is matched letter
    by letter)."""
    if not reference:
        return 1.0
    sm = difflib.SequenceMatcher(None, reference, ours, autojunk=False)
    held = 0
    for tag, i1, i2, j1, j2 in sm.get_opcodes():
        if tag == "equal":
            held += i2 - i1
        elif tag == "replace":
            held += rejoined(reference[i1:i2], ours[j1:j2])
    return held / len(reference)


def check_render_words(lo_text, our_text, threshold=0.95):
    fraction = words_in_order(words(lo_text), words(our_text))
    if fraction < threshold:
        lo_w, our_w = words(lo_text), set(words(our_text))
        lost = [x for x in lo_w if x not in our_w and x not in our_text][:8]
        return fraction, [f"{fraction:.3f} of LibreOffice's words in order (lost e.g. {lost})"]
    return fraction, []


def finding_keys(findings):
    return {(f.get("code"), f.get("part")) for f in findings}


def check_new_findings(redline_findings, *input_findings):
    """validate_json of the redline finds nothing its inputs did not have."""
    had = set().union(*(finding_keys(f) for f in input_findings))
    new = [f for f in redline_findings if (f.get("code"), f.get("part")) not in had]
    return [f"new validation finding {f.get('code')}: {str(f.get('message', ''))[:120]}" for f in new[:3]]


def check_written(written, name):
    """A written document opens in python-docx."""
    try:
        import docx
        docx.Document(io.BytesIO(written))
    except Exception as e:
        return [f"{name} output does not open in python-docx: {type(e).__name__}: {str(e)[:120]}"]
    return []


# ---------------------------------------------------------------------------
# The corpus


def read_sources(corpus):
    """file -> (repository, folder, writer) from SOURCES.txt."""
    out = {}
    path = corpus / "SOURCES.txt"
    if not path.is_file():
        return out
    for line in path.read_text(errors="replace").splitlines():
        f = line.split("\t")
        if len(f) >= 4 and f[0].endswith(".docx"):
            out[f[0]] = (f[1], posixpath_dir(f[3]), f[4] if len(f) > 4 else "")
    return out


def posixpath_dir(path):
    return path.rsplit("/", 1)[0] if "/" in path else ""


def similar_pairs(names, sources, limit=60, cutoff=0.72):
    """Pairs of documents of one source folder whose names are alike, the
    most alike first, each document in at most two pairs."""
    groups = {}
    for n in names:
        key = sources.get(n, ("", "", ""))[:2]
        groups.setdefault(key, []).append(n)
    scored = []
    for members in groups.values():
        members.sort()
        stems = {n: re.sub(r"^[a-z]+-", "", n[:-5]) for n in members}
        for i, a in enumerate(members):
            for b in members[i + 1:]:
                ratio = difflib.SequenceMatcher(None, stems[a], stems[b]).ratio()
                if ratio >= cutoff:
                    scored.append((-ratio, a, b))
    scored.sort()
    uses, out = {}, []
    for score, a, b in scored:
        if uses.get(a, 0) >= 2 or uses.get(b, 0) >= 2:
            continue
        uses[a] = uses.get(a, 0) + 1
        uses[b] = uses.get(b, 0) + 1
        out.append((a, b, round(-score, 3)))
        if len(out) >= limit:
            break
    return out


def app_pages(docx_bytes):
    """(application, pages) of docProps/app.xml, or (None, None)."""
    try:
        with zipfile.ZipFile(io.BytesIO(docx_bytes)) as z:
            text = z.read("docProps/app.xml").decode("utf-8", "replace")
    except Exception:
        return None, None
    app = re.search(r"<(?:\w+:)?Application>([^<]*)<", text)
    pages = re.search(r"<(?:\w+:)?Pages>(\d+)<", text)
    return (app.group(1) if app else None), (int(pages.group(1)) if pages else None)


# ---------------------------------------------------------------------------
# LibreOffice, cached


class Office:
    """LibreOffice jobs for one document through one headless session, the
    results cached by the input's SHA-256."""

    def __init__(self, cache, slot, timeout):
        self.cache, self.slot, self.timeout = cache, slot, timeout
        self.jobs, self.results = [], {}

    def key(self, data, op, mode=""):
        return f"{hashlib.sha256(data).hexdigest()}.{op}{('-' + mode) if mode else ''}"

    def want(self, data, op, mode=""):
        key = self.key(data, op, mode)
        path = self.cache / (key + (".pdf" if op == "pdf" else ".json"))
        if path.exists() or key in self.results:
            return key
        self.jobs.append((key, data, op, mode, path))
        return key

    def run(self):
        if not self.jobs:
            return
        tmp = pathlib.Path(tempfile.mkdtemp(prefix=f"conf84-lo-{self.slot}-"))
        profile = pathlib.Path(f"/tmp/lo-conf84-{OPTIONS.run_id}-{self.slot}")
        lines = []
        try:
            for i, (key, data, op, mode, path) in enumerate(self.jobs):
                src = tmp / f"in{i}.docx"
                src.write_bytes(data)
                lines.append(json.dumps({"op": op, "in": str(src), "mode": mode, "out": str(tmp / f"out{i}.pdf")}))
            proc = subprocess.Popen(["/usr/bin/python3", str(HERE / "conformance_lo.py"), str(profile)],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    text=True, start_new_session=True)
            try:
                out, _ = proc.communicate("\n".join(lines) + "\n", timeout=self.timeout * len(lines) + 30)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                out, _ = proc.communicate()
            answers = [json.loads(x) for x in out.splitlines() if x.startswith("{")]
            for i, (key, data, op, mode, path) in enumerate(self.jobs):
                a = answers[i] if i < len(answers) else {"ok": False, "error": "LibreOffice ended early or timed out"}
                if op == "pdf" and a.get("ok") and (tmp / f"out{i}.pdf").exists():
                    store(path, (tmp / f"out{i}.pdf").read_bytes())
                elif op == "pdf":
                    store(path.with_suffix(".json"), json.dumps(a).encode())
                    self.results[key] = a
                else:
                    store(path, json.dumps(a).encode())
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
            self.jobs = []

    def pdf(self, key):
        """The PDF path, or None with LibreOffice's failure."""
        path = self.cache / (key + ".pdf")
        if path.exists():
            return path, None
        failure = self.cache / (key + ".json")
        if failure.exists():
            return None, json.loads(failure.read_text()).get("error", "no PDF")
        return None, self.results.get(key, {}).get("error", "no PDF")

    def reading(self, key):
        path = self.cache / (key + ".json")
        if path.exists():
            return json.loads(path.read_text())
        return self.results.get(key, {"ok": False, "error": "not run"})


def store(path, data):
    """Writes a cache entry whole or not at all: runs may share the cache."""
    tmp = path.with_name(f".{path.name}.{os.getpid()}")
    tmp.write_bytes(data)
    os.replace(tmp, path)


def pdf_text(pdf):
    r = subprocess.run(["pdftotext", "-q", "-layout", "-enc", "UTF-8", str(pdf), "-"], capture_output=True, timeout=120)
    return r.stdout.decode("utf-8", "replace")


def pdf_pages(pdf):
    r = subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True, timeout=60)
    m = re.search(r"^Pages:\s+(\d+)", r.stdout, re.M)
    return int(m.group(1)) if m else None


def ppm_page1(pdf, dpi=50):
    r = subprocess.run(["pdftoppm", "-r", str(dpi), "-f", "1", "-l", "1", "-singlefile", str(pdf)], capture_output=True,
                       timeout=120)
    data = r.stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    if not m:
        return None
    wd, ht = int(m.group(1)), int(m.group(2))
    return wd, ht, data[m.end():m.end() + wd * ht * 3]


def side_by_side_png(left, right, path):
    """Two RGB rasters beside each other, a grey bar between, as PNG."""
    gap = 8
    wd = left[0] + gap + right[0]
    ht = max(left[1], right[1])
    rows = []
    for y in range(ht):
        row = bytearray(b"\x00")
        for img in (left, None, right):
            if img is None:
                row += b"\x80" * (3 * gap)
                continue
            if y < img[1]:
                row += img[2][y * img[0] * 3:(y + 1) * img[0] * 3]
            else:
                row += b"\xff" * (3 * img[0])
        rows.append(bytes(row))

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", wd, ht, 8, 2, 0, 0, 0)) \
        + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
    path.write_bytes(png)


# ---------------------------------------------------------------------------
# One document


class Result:
    def __init__(self, name):
        self.name = name
        self.shortfalls = []   # (check, case, detail)
        self.held = {}         # check -> number of cases that held
        self.calls = []
        self.info = {}

    def call(self, name, fn, *args, **kwargs):
        c = run_call(name, fn, *args, timeout=OPTIONS.timeout, memory_mb=OPTIONS.memory, **kwargs)
        self.calls.append(c.record())
        problem = outcome_problem(c)
        if problem and wanted("soundness"):
            self.fail("soundness", name, problem)
        elif wanted("soundness"):
            self.hold("soundness")
        return c

    def fail(self, check, case, detail):
        self.shortfalls.append((check, case, detail))

    def hold(self, check):
        self.held[check] = self.held.get(check, 0) + 1

    def verdict(self, check, case, problems):
        if problems:
            for p in problems[:3]:
                self.fail(check, case, p)
        else:
            self.hold(check)

    def to_json(self):
        return {"shortfalls": [{"check": c, "case": k, "detail": d} for c, k, d in self.shortfalls],
                "held": self.held, "calls": self.calls, "info": self.info}


OPTIONS = None
SLOT = None


def wanted(check):
    return not OPTIONS.check or check in OPTIONS.check


def native():
    from quorvel_redlines import _native
    return _native


def changes_of(res, name, docx):
    c = res.call(f"list_changes_json({name})", native().list_changes_json, docx)
    return json.loads(c.value) if c.ok else None


def findings_of(res, name, docx):
    c = res.call(f"validate_json({name})", native().validate_json, docx)
    return json.loads(c.value) if c.ok else None


def read_back(res, name, written):
    """Every written document opens in python-docx and reads back."""
    if not wanted("soundness"):
        return
    res.verdict("soundness", f"{name} opens", check_written(written, name))
    c = res.call(f"markdown({name})", native().markdown, written, "accept")
    if c.kind == "refused":
        res.fail("soundness", f"{name} reads back", f"the engine refuses its own output: {c.text[:160]}")


def compare_case(res, original, modified, case, orig_findings, check="redline", reviewer=None):
    """Compare, then the invariant, the count, the validation and the read-back."""
    call = res.call(f"compare_documents({case})", native().compare_documents, original, modified,
                    author=AUTHOR, date=DATE)
    if call.kind == "refused":
        res.fail(check, case, f"refused: {call.text[:160]}")
        return None
    if not call.ok:
        res.fail(check, case, f"compare_documents ended {call.kind}")
        return None
    red = call.value
    if check == "redline":
        res.verdict("redline", case, check_invariant(original, modified, red))
        try:
            res.verdict("redline", f"{case} stories", check_story_invariant(original, modified, red))
        except Exception as e:  # a story part the reader cannot parse
            res.info.setdefault("stories", {})[case] = f"{type(e).__name__}: {e}"[:160]
        engine_resolution(res, case, original, modified, red)
    if reviewer is not None and wanted("counts"):
        changes = changes_of(res, case, red)
        if changes is not None:
            n = reviewer_units(own(changes))
            ratio = n / reviewer
            res.info.setdefault("counts", {})[case] = {"ours": n, "reviewer": reviewer, "ratio": round(ratio, 2)}
            res.verdict("counts", case, [] if ratio <= OPTIONS.ratio else
                        [f"{n} changes where the reviewer counts {reviewer} (ratio {ratio:.1f})"])
    if wanted("soundness") and orig_findings is not None:
        mod_findings = findings_of(res, case + " modified", modified)
        red_findings = findings_of(res, case + " redline", red)
        if mod_findings is not None and red_findings is not None:
            res.verdict("soundness", f"{case} validate", check_new_findings(red_findings, orig_findings, mod_findings))
    read_back(res, case, red)
    return red


def check_resolved(expected, resolved, side, read=conformance_read.paragraphs):
    """The engine's own accepting or rejecting of the author's changes reads
    as the document it should give."""
    diff = first_difference(read(expected), read(resolved))
    return [f"engine {side}: {diff}"] if diff else []


def check_resolved_all(document, resolved, side, read=conformance_read.paragraphs):
    """accept_revisions or reject_revisions of a document with tracked
    changes reads as the document with every change accepted or rejected."""
    diff = first_difference(read(document, reject="*" if side == "reject" else None), read(resolved))
    return [f"{side}_revisions: {diff}"] if diff else []


def engine_resolution(res, case, original, modified, red):
    own_filter = json.dumps({"authors": [AUTHOR]})
    n = native()
    for side, fn, expected in (("accept", n.accept_changes, modified), ("reject", n.reject_changes, original)):
        c = res.call(f"{side}_changes({case})", fn, red, own_filter)
        if c.kind == "refused":
            res.fail("redline", f"{case} engine {side}", f"refused: {c.text[:160]}")
        elif c.ok:
            res.verdict("redline", f"{case} engine {side}", check_resolved(expected, c.value, side))
            read_back(res, f"{side}_changes({case})", c.value)


# A document's work in parts, run as tasks of their own so that one long
# document does not keep one worker busy for the whole run.
PARTS = ("edits", "plain", "agent", "render")


def check_document(name, data, pairs_with, part=None):
    res = Result(name)
    try:
        _check_document(res, name, data, pairs_with, part)
    except Exception as e:  # a fault of the harness itself, reported as such
        import traceback
        res.fail("harness", "exception", f"{type(e).__name__}: {e} {traceback.format_exc()[-400:]!r}")
    res.info.pop("lo", None)
    return res


def _check_document(res, name, data, pairs_with, part=None):
    n = native()
    doing = (lambda p: part is None or part == p)
    try:
        own_reading = conformance_read.paragraphs(data)
    except Exception as e:
        own_reading = None
        res.info["unreadable"] = f"{type(e).__name__}: {str(e)[:120]}"
    try:
        import docx
        docx.Document(io.BytesIO(data))
        python_docx = True
    except Exception as e:
        python_docx = False
        res.info["python_docx"] = f"{type(e).__name__}: {str(e)[:120]}"
    # The engine's own reading decides whether the document is admitted.
    md = res.call("markdown", n.markdown, data, "accept")
    admitted = md.ok
    res.info["admitted"] = admitted
    if not admitted:
        res.info["refusal"] = md.text[:200]
    if not doing("edits"):
        if admitted and wanted("views") and part in VIEW_NAMES:
            views_check(res, data, own_reading, (part,))
        if part == "render" and wanted("render"):
            render_check(res, name, data, admitted)
        return
    orig_findings = findings_of(res, "original", data) if admitted else None
    if wanted("soundness"):
        agreement_check(res, data, md)
    if admitted and own_reading is not None and python_docx:
        rng_base = f"{OPTIONS.seed}:{name}"
        for kind in EDITS:
            if not (wanted("redline") or wanted("counts") or wanted("soundness")):
                break
            try:
                made = make_edit(data, kind, random.Random(f"{rng_base}:{kind}"))
            except Exception as e:
                res.info.setdefault("edits", {})[kind] = f"python-docx edit failed: {type(e).__name__}: {e}"[:200]
                continue
            if made is None:
                res.info.setdefault("edits", {})[kind] = "no place for it"
                continue
            modified, what = made
            res.info.setdefault("edits", {})[kind] = what
            red = compare_case(res, data, modified, f"edit-{kind}", orig_findings, reviewer=REVIEWER[kind])
            if red is not None and wanted("lo-redline") and kind in ("word", "delete") and lo_sampled(name):
                res.info.setdefault("lo", []).append((f"edit-{kind}", data, modified, red))
        for other, other_data in pairs_with:
            if wanted("redline") or wanted("soundness"):
                case = f"pair {other}"
                try:
                    conformance_read.paragraphs(other_data)
                except Exception:
                    continue
                compare_case(res, data, other_data, case, orig_findings)
        if wanted("nochange"):
            for case, copy in (("rezip", rezip), ("resave", resave)):
                try:
                    same = copy(data)
                except Exception as e:
                    res.info.setdefault("nochange", {})[case] = f"could not make the copy: {e}"[:160]
                    continue
                call = res.call(f"compare_documents({case})", n.compare_documents, data, same, author=AUTHOR,
                                date=DATE)
                if call.kind == "refused":
                    res.fail("nochange", case, f"refused: {call.text[:160]}")
                elif call.ok:
                    changes = changes_of(res, case, call.value)
                    if changes is not None:
                        res.verdict("nochange", case, check_no_change(changes))
    if part is None:
        if admitted and wanted("views"):
            views_check(res, data, own_reading)
        if wanted("render") or wanted("lo-redline"):
            render_check(res, name, data, admitted)
    elif wanted("lo-redline"):
        render_check(res, name, data, admitted, pdf=False)
    res.info.pop("lo", None)


def code_of(call):
    return call.text.split(":", 1)[0] if call.kind == "refused" else None


def check_agreement(outcomes):
    """Every reading call admits the document, or every one refuses it with
    the same code: outcomes are (call name, kind, code)."""
    kinds = {(k if k != "refused" else f"refused {c}") for _, k, c in outcomes if k in ("ok", "refused")}
    if len(kinds) <= 1:
        return []
    return ["the calls disagree: " + ", ".join(f"{n} {k}{' ' + c if c else ''}" for n, k, c in outcomes)]


def agreement_check(res, data, md):
    """The reading and writing calls admit by one rule, and what the writers
    write reads back."""
    n = native()
    calls = [md]
    for name, fn in (("inspect_json", n.inspect_json), ("list_changes_json", n.list_changes_json),
                     ("accept_revisions", n.accept_revisions), ("reject_revisions", n.reject_revisions)):
        calls.append(res.call(name, fn, data))
    res.verdict("soundness", "agreement", check_agreement([(c.name, c.kind, code_of(c)) for c in calls]))
    for c in calls[3:]:
        if c.ok:
            read_back(res, c.name, c.value)
    if wanted("revisions") and calls[3].ok and calls[4].ok:
        try:
            own_revisions = conformance_read.has_revisions(data)
        except Exception:
            return
        if own_revisions:
            res.verdict("revisions", "accept_revisions", check_resolved_all(data, calls[3].value, "accept"))
            res.verdict("revisions", "reject_revisions", check_resolved_all(data, calls[4].value, "reject"))


def lo_sampled(name):
    return int(hashlib.sha256(name.encode()).hexdigest(), 16) % OPTIONS.lo_sample == 0


VIEW_NAMES = ("plain", "agent")


def views_check(res, data, own_reading, views=VIEW_NAMES):
    from test_markdown_views_back import VIEWS, edit_targets
    n = native()
    has_boxes = b"txbxContent" in _main_xml(data)
    for view, make in VIEWS.items():
        if view not in views:
            continue
        c = res.call(f"{view} view", make, data)
        if not c.ok:
            if c.kind == "refused":
                res.fail("views", f"{view} unedited", f"the view is refused: {c.text[:160]}")
            continue
        text = c.value
        back = res.call(f"redline_documents({view} unedited)", n.redline_documents, data, text, author=AUTHOR,
                        date=DATE)
        if back.kind == "refused":
            res.fail("views", f"{view} unedited", f"refused: {back.text[:160]}")
            continue
        if not back.ok:
            continue
        changes = changes_of(res, f"{view} unedited", back.value)
        if changes is not None:
            res.verdict("views", f"{view} unedited", check_no_change(changes))
        for kind, old, at in edit_targets(text):
            new = NEW_WORD if old[0].isupper() else NEW_WORD.lower()
            edited = text[:at] + new + text[at + len(old):]
            case = f"{view} {kind} {old!r}"
            red = res.call(f"redline_documents({view} {kind})", n.redline_documents, data, edited, author=AUTHOR,
                           date=DATE)
            if red.kind == "refused":
                res.fail("views", case, f"refused: {red.text[:160]}")
                continue
            if not red.ok:
                continue
            problems = []
            changes = changes_of(res, case, red.value)
            # An edit the road back cannot carry is refused with a warning
            # that says so, and changes nothing.
            refused = [w for w in red.warnings if "not applied" in w]
            if refused and changes is not None and not check_no_change(changes):
                res.verdict("views", case, [])
                read_back(res, case, red.value)
                continue
            if changes is not None:
                problems += check_one_edit(changes, old, new)
            if own_reading is not None:
                problems += check_view_invariant(data, red.value, old, new)
            hunks = res.call(f"diff_json({view} {kind})", n.diff_json, data, edited, old_name="a", new_name="b",
                             author=AUTHOR, date=DATE)
            if hunks.ok:
                problems += check_hunks(json.loads(hunks.value[1]), None if has_boxes else own_reading, old, new)
            res.verdict("views", case, problems)
            read_back(res, case, red.value)


def _main_xml(data):
    try:
        return conformance_read.main_part(data)[1]
    except Exception:
        return b""


def render_check(res, name, data, admitted, pdf=True):
    office = Office(OPTIONS.lo_cache, SLOT, OPTIONS.lo_timeout)
    pdf = pdf and wanted("render")
    pdf_key = office.want(data, "pdf") if pdf else None
    lo_cases = []
    for case, original, modified, red in res.info.get("lo", []):
        keys = [office.want(original, "read", "accept"), office.want(modified, "read", "accept"),
                office.want(red, "read", "accept"), office.want(red, "read", "reject")]
        lo_cases.append((case, original, keys))
    started = time.monotonic()
    office.run()
    res.info["lo_seconds"] = round(time.monotonic() - started, 2)
    for case, original, keys in lo_cases:
        readings = [office.reading(k) for k in keys]
        if not all(r.get("ok") for r in readings):
            res.info.setdefault("lo_failed", []).append(case)
            continue
        if conformance_read.has_revisions(original):
            continue
        orig, mod, acc, rej = (r["paragraphs"] for r in readings)
        problems = []
        for side, expected, got in (("accept", mod, acc), ("reject", orig, rej)):
            diff = first_difference(expected, got)
            if diff:
                problems.append(f"LibreOffice {side}: {diff}")
        res.verdict("lo-redline", case, problems)
    if not pdf or not admitted:
        return
    lo_pdf, lo_error = office.pdf(pdf_key)
    call = res.call("docx_to_pdf", native().docx_to_pdf, data)
    if call.kind == "refused":
        res.fail("render", "pdf", f"refused: {call.text[:160]}")
        return
    if not call.ok:
        return
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="conf84-pdf-"))
    try:
        ours = tmp / "ours.pdf"
        ours.write_bytes(call.value)
        our_pages = pdf_pages(ours)
        app, word_pages = app_pages(data)
        info = {"pages": our_pages}
        if app and "Microsoft" in app and word_pages:
            info["word_pages"] = word_pages
        if lo_pdf is None:
            info["lo"] = f"LibreOffice gave no PDF: {lo_error}"
            res.info["render"] = info
            return
        lo_pages = pdf_pages(lo_pdf)
        info["lo_pages"] = lo_pages
        fraction, problems = check_render_words(pdf_text(lo_pdf), pdf_text(ours), OPTIONS.words)
        info["words"] = round(fraction, 4)
        res.info["render"] = info
        res.verdict("render", "words", problems)
        if "word_pages" in info and our_pages is not None and lo_pages is not None:
            ours_off, lo_off = abs(our_pages - word_pages), abs(lo_pages - word_pages)
            near_lo = abs(our_pages - lo_pages) <= max(1, 0.05 * lo_pages)
            res.verdict("render", "pages", [] if ours_off <= max(1, lo_off) or near_lo else
                        [f"{our_pages} pages where Word saved {word_pages} (LibreOffice {lo_pages})"])
        if problems:
            left, right = ppm_page1(ours), ppm_page1(lo_pdf)
            if left and right:
                OPTIONS.png_dir.mkdir(parents=True, exist_ok=True)
                side_by_side_png(left, right, OPTIONS.png_dir / (name[:-5] + ".ours-lo.png"))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# ---------------------------------------------------------------------------
# The run


def worker_init(options, counter):
    global OPTIONS, SLOT
    OPTIONS = options
    with counter.get_lock():
        counter.value += 1
        SLOT = counter.value
    sys.path.insert(0, str(options.build / "python"))
    sys.path.insert(0, str(ROOT / "tests" / "python"))
    import warnings
    warnings.simplefilter("ignore")
    native()


def task(item):
    name, path, partners, part = item
    data = pathlib.Path(path).read_bytes()
    pairs_with = [(p, pathlib.Path(pp).read_bytes()) for p, pp in partners] if part == "edits" else []
    started = time.monotonic()
    res = check_document(name, data, pairs_with, part)
    res.info["seconds"] = {part: round(time.monotonic() - started, 2)}
    return name, res.to_json()


def merge(into, part):
    """One document's result from its parts' results."""
    if into is None:
        return part
    into["shortfalls"] += part["shortfalls"]
    for check, n in part["held"].items():
        into["held"][check] = into["held"].get(check, 0) + n
    into["calls"] += part["calls"]
    for key, value in part["info"].items():
        if key == "seconds":
            into["info"].setdefault("seconds", {}).update(value)
        else:
            into["info"].setdefault(key, value)
    return into


def load_known(path):
    if not path or not path.is_file():
        return []
    return json.loads(path.read_text())


def is_known(known, name, check, case, detail):
    for k in known:
        if k.get("document") not in (name, "*") or k.get("check") != check:
            continue
        if k.get("case") and k["case"] != case:
            continue
        if k.get("detail") and k["detail"] not in detail:
            continue
        return k.get("reason", "")
    return None


def repro(name, check, build):
    b = "" if str(build) == "build" else f" --build {build}"
    return f"python3 bench/conformance.py{b} --only {name} --check {check}"


def summarize(results, known, build):
    lines, totals, known_list = [], {}, []
    for name in sorted(results):
        r = results[name]
        for check, n in r["held"].items():
            totals.setdefault(check, {"held": 0, "short": 0, "known": 0, "documents": set()})
            totals[check]["held"] += n
        for s in r["shortfalls"]:
            check = s["check"]
            t = totals.setdefault(check, {"held": 0, "short": 0, "known": 0, "documents": set()})
            reason = is_known(known, name, check, s["case"], s["detail"])
            s["known"] = reason
            if reason is not None:
                t["known"] += 1
                known_list.append(f"{name}  {check}  {s['case']}: known: {reason}")
                continue
            t["short"] += 1
            t["documents"].add(name)
            lines.append(f"{name}  {check}  {s['case']}: {s['detail']}\n    {repro(name, check, build)}")
    return lines, totals, known_list


def report(data, known, build, out=sys.stdout):
    results = data["documents"]
    lines, totals, known_list = summarize(results, known, build)
    print("Shortfalls:", file=out)
    for line in lines:
        print(line, file=out)
    if known_list:
        print(f"\nKnown differences ({len(known_list)}, not counted):", file=out)
        for line in known_list:
            print("  " + line, file=out)
    print(f"\n{'check':12} {'held':>7} {'short':>6} {'known':>6} {'documents':>10}", file=out)
    for check in CHECKS + ("harness",):
        if check in totals:
            t = totals[check]
            print(f"{check:12} {t['held']:7} {t['short']:6} {t['known']:6} {len(t['documents']):10}", file=out)
    # Change counts: the worst ratios.
    ratios = []
    for name, r in results.items():
        for case, c in r["info"].get("counts", {}).items():
            ratios.append((c["ratio"], name, case, c["ours"], c["reviewer"]))
    ratios.sort(reverse=True)
    if ratios:
        total_ours = sum(x[3] for x in ratios)
        total_rev = sum(x[4] for x in ratios)
        print(f"\nChange counts: {total_ours} changes where the reviewer counts {total_rev} over {len(ratios)} "
              f"edits; worst ratios:", file=out)
        for ratio, name, case, ours, rev in ratios[:10]:
            print(f"  {ratio:6.1f}  {ours:4} / {rev}  {name} {case}", file=out)
    # Rendering.
    rendered = [(r["info"]["render"].get("words"), name) for name, r in results.items()
                if "render" in r["info"] and r["info"]["render"].get("words") is not None]
    if rendered:
        good = sum(1 for f, _ in rendered if f >= data["options"]["words"])
        # A shortfall that is LibreOffice's own (a listed known difference) is not held against us.
        known_short = sum(1 for f, name in rendered if f < data["options"]["words"] and any(
            s["check"] == "render" and s["case"] == "words" and s.get("known") is not None
            for s in results[name]["shortfalls"]))
        print(f"\nRendering: {good} of {len(rendered)} documents keep at least {data['options']['words']} of "
              f"LibreOffice's words in order, {known_short} more where LibreOffice's reading is a known "
              f"difference ({100 * (good + known_short) / len(rendered):.1f}%)", file=out)
        pages = [r["info"]["render"] for r in results.values() if "word_pages" in r["info"].get("render", {})]
        if pages:
            ours = sum(1 for p in pages if p.get("pages") == p["word_pages"])
            lo = sum(1 for p in pages if p.get("lo_pages") == p["word_pages"])
            print(f"Page counts equal to Word's saved count: ours {ours}, LibreOffice {lo}, of {len(pages)} "
                  f"Word-written documents", file=out)
    # Calls: the slowest ten and the largest peaks.
    calls = [(c["seconds"], c["peak_mb"], name, c["call"]) for name, r in results.items() for c in r["calls"]]
    if calls:
        print(f"\nCalls: {len(calls)}; slowest ten (time, peak memory above the worker's own):", file=out)
        for s, m, name, call in sorted(calls, reverse=True)[:10]:
            print(f"  {s:7.2f} s  {m:7.1f} MiB  {name} {call}", file=out)
        print("Largest peaks:", file=out)
        for s, m, name, call in sorted(calls, key=lambda x: -x[1])[:5]:
            print(f"  {m:7.1f} MiB  {s:7.2f} s  {name} {call}", file=out)
    if "seconds" in data:
        print(f"\n{len(results)} documents in {data['seconds']:.0f} s with {data['options']['jobs']} workers",
              file=out)
    return totals


def shortfall_keys(data, known):
    out = {}
    for name, r in data["documents"].items():
        for s in r["shortfalls"]:
            if is_known(known, name, s["check"], s["case"], s["detail"]) is None:
                out[(name, s["check"], s["case"])] = s["detail"]
    return out


def compare_runs(old, new, known, out=sys.stdout):
    before, after = shortfall_keys(old, known), shortfall_keys(new, known)
    fixed = sorted(set(before) - set(after))
    broken = sorted(set(after) - set(before))
    print(f"\nAgainst the earlier run: {len(fixed)} better, {len(broken)} worse", file=out)
    for k in fixed:
        print(f"  better: {k[0]}  {k[1]}  {k[2]}  (was: {before[k][:100]})", file=out)
    for k in broken:
        print(f"  worse:  {k[0]}  {k[1]}  {k[2]}: {after[k][:100]}", file=out)


def main(argv=None):
    global OPTIONS
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--corpus", type=pathlib.Path, default=ROOT.parent / "shared" / "corpus" / "real")
    ap.add_argument("--build", type=pathlib.Path, default=pathlib.Path("build"))
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--only", nargs="*", default=[], help="document names (with or without .docx)")
    ap.add_argument("--check", nargs="*", default=[], choices=CHECKS)
    ap.add_argument("--json", type=pathlib.Path, help="default BUILD/conformance/conformance.json")
    ap.add_argument("--lo-cache", type=pathlib.Path,
                    help="LibreOffice's outputs by SHA-256 (default build/conformance/lo-cache beside this script)")
    ap.add_argument("--compare", type=pathlib.Path)
    ap.add_argument("--known", type=pathlib.Path, default=HERE / "conformance_known.json")
    ap.add_argument("--report-only", type=pathlib.Path, help="print the report of an earlier run's JSON")
    ap.add_argument("--seed", type=int, default=84)
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds per engine call")
    ap.add_argument("--memory", type=int, default=4096, help="MiB of address space per engine call")
    ap.add_argument("--lo-timeout", type=float, default=120.0, help="seconds per LibreOffice job")
    ap.add_argument("--lo-sample", type=int, default=6, help="LibreOffice reads the redlines of one document in N")
    ap.add_argument("--words", type=float, default=0.95)
    ap.add_argument("--ratio", type=float, default=3.0, help="change count over the reviewer's that falls short")
    ap.add_argument("--pairs", type=int, default=60)
    o = ap.parse_args(argv)
    known = load_known(o.known)
    if o.report_only:
        data = json.loads(o.report_only.read_text())
        report(data, known, o.build)
        if o.compare:
            compare_runs(json.loads(o.compare.read_text()), data, known)
        return 0
    o.build = o.build if o.build.is_absolute() else pathlib.Path.cwd() / o.build
    if not (o.build / "python" / "quorvel_redlines").is_dir():
        sys.exit(f"no module under {o.build}/python: build it first (make build)")
    out_dir = o.build / "conformance"
    o.lo_cache = o.lo_cache or ROOT / "build" / "conformance" / "lo-cache"
    o.lo_cache.mkdir(parents=True, exist_ok=True)
    o.run_id = os.getpid()
    o.json = o.json or out_dir / "conformance.json"
    o.png_dir = o.json.parent / "png"  # page 1 of ours beside LibreOffice's, below the words threshold
    o.check = set(o.check)
    OPTIONS = o
    corpus = o.corpus.resolve()
    if not corpus.is_dir():
        sys.exit(f"no corpus at {corpus}")
    names = sorted(p.name for p in corpus.glob("*.docx"))
    only = {n if n.endswith(".docx") else n + ".docx" for n in o.only}
    sources = read_sources(corpus)
    pairs = similar_pairs(names, sources, o.pairs)
    partners = {}
    for a, b, _ in pairs:
        partners.setdefault(a, []).append((b, str(corpus / b)))
    items = [(n, str(corpus / n), partners.get(n, []), part) for n in names if not only or n in only
             for part in PARTS]
    items.sort(key=lambda x: -(corpus / x[0]).stat().st_size)
    import multiprocessing
    ctx = multiprocessing.get_context("fork")
    counter = ctx.Value("i", 0)
    started = time.monotonic()
    results = {}
    with ctx.Pool(max(1, o.jobs), initializer=worker_init, initargs=(o, counter), maxtasksperchild=20) as pool:
        for i, (name, r) in enumerate(pool.imap_unordered(task, items), 1):
            results[name] = merge(results.get(name), r)
            if sys.stderr.isatty():
                print(f"\r{i}/{len(items)} {name[:60]:60}", end="", file=sys.stderr, flush=True)
    if sys.stderr.isatty():
        print(file=sys.stderr)
    for profile in pathlib.Path("/tmp").glob(f"lo-conf84-{o.run_id}-*"):
        shutil.rmtree(profile, ignore_errors=True)
    data = {"corpus": str(corpus), "build": str(o.build), "seconds": round(time.monotonic() - started, 1),
            "options": {"seed": o.seed, "jobs": o.jobs, "timeout": o.timeout, "memory": o.memory,
                        "words": o.words, "ratio": o.ratio, "lo_sample": o.lo_sample,
                        "checks": sorted(o.check) or list(CHECKS)},
            "pairs": pairs, "documents": results}
    o.json.parent.mkdir(parents=True, exist_ok=True)
    o.json.write_text(json.dumps(data, indent=1, default=str))
    report(data, known, o.build if o.build != pathlib.Path.cwd() / "build" else "build")
    print(f"JSON: {o.json}")
    if o.compare:
        compare_runs(json.loads(o.compare.read_text()), data, known)
    return 0


if __name__ == "__main__":
    sys.exit(main())
