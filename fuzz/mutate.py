#!/usr/bin/env python3
"""Mutation fuzzing of module entry points through the built Python module,
for machines where the coverage build of the libFuzzer targets is not at
hand: inputs grown from a seed corpus by structure-aware mutations (inside
the XML parts of a package, or in a text), each run in a worker process
under an address-space limit. Every call must end in a result (whose
packages standard ZIP and XML readers open), MemoryError, or QuorvelError
whose message starts with its code, within the time limit; anything else is
kept as a finding.

    PYTHONPATH=build/python python3 fuzz/mutate.py TARGET SECONDS [OUT_DIR]

TARGET is one of read_view, docx_to_pdf, markdown_to_docx, edit_json, or
agreement (validation reports what any reading call refuses, with its code)
and read_back (every document a writing call writes, every reading call
reads); those two keep the inputs they were given in OUT_DIR/corpus.
"""
import io
import os
import pathlib
import random
import re
import select
import struct
import subprocess
import sys
import time
import zipfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parent
CORPUS = ROOT / "corpus"
LIMIT = 2 << 30
TIMEOUT = 60

# Target: (seed folders, kind of input, call on `data`).
TARGETS = {
    "read_view": (["markdown_convert", "admit_open", "validate_repair"], "docx", "_native.read_view(data)"),
    "docx_to_pdf": (["render_pdf", "render_drawing", "admit_open"], "docx", "_native.docx_to_pdf(data)"),
    "markdown_to_docx": (["markdown_write"], "text", "_native.markdown_to_docx(data.decode('utf-8', 'replace'))"),
    "edit_json": (["edit_json", "edit_plan"], "text",
                  "_native.edit_json(DOC, data.decode('utf-8', 'replace'))"),
    "agreement": (["admit_open", "validate_repair", "markdown_convert", "readback"], "docx",
                  "check(readback.validation_agrees(data))"),
    "read_back": (["admit_open", "validate_repair", "revision_accept", "readback"], "docx",
                  "check(readback.written_reads_back(data))"),
}

TOKENS = [b"<w:p>", b"</w:p>", b"<w:r>", b"<w:t>", b"</w:t>", b"<w:tbl><w:tr><w:tc>", b"</w:tc></w:tr></w:tbl>",
          b"&#0;", b"&#xD800;", b"&lol;", b"\x01", b"\xff\xfe", b'xmlns:zz="u"', b"<zz:r>", b"<w:sectPr/>",
          b'<w:footnoteReference w:id="1"/>', b'<w:ins w:id="1" w:author="a">', b"</w:ins>", b"<!DOCTYPE x>",
          b'<w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="rId5"/>',
          b'"index":18446744073709551616', b'"author":"B"', b'"operations":[]', b"{++ x ++}", b"[^1]: n",
          b"{~~ a ~> b ~~}", b"| a | b |\n|---|---|\n", b"```\n", b"\n\n", b"-1", b"1.5", b"null", b"\\u0000"]

WORKER = r"""
import io, resource, sys, zipfile, xml.dom.minidom, re
resource.setrlimit(resource.RLIMIT_AS, (@LIMIT@, @LIMIT@))
sys.path.insert(0, @FUZZ_DIR@)
from quorvel_redlines import _native
import readback
DOC = @DOCUMENT@
class Disagreement(Exception):
    pass
def check(problem):
    if problem:
        raise Disagreement(problem)
CODE = re.compile(r"^[A-Z][A-Z0-9_]+: ")
def opens(package):
    with zipfile.ZipFile(io.BytesIO(package)) as z:
        if z.testzip() is not None:
            return "ZIP entry fails its check"
        for name in z.namelist():
            if name.endswith((".xml", ".rels")):
                try:
                    xml.dom.minidom.parseString(z.read(name))
                except Exception as e:
                    return f"{name} is not well-formed: {e}"
    return None
inp, out = sys.stdin.buffer, sys.stdout
while True:
    head = inp.read(4)
    if len(head) < 4:
        break
    data = inp.read(int.from_bytes(head, "little"))
    try:
        result = @CALL@
        problem = None
        for p in readback.packages(result):
            problem = problem or opens(p)
        line = "ok" if problem is None else "bad-output " + problem
    except MemoryError:
        line = "ok"
    except _native.QuorvelError as e:
        line = "ok" if CODE.match(str(e)) else "no-code " + str(e)[:200]
    except Disagreement as e:
        line = "disagree " + str(e)[:300]
    except Exception as e:
        line = "wrong-type " + type(e).__name__ + " " + str(e)[:200]
    out.write(" ".join(line.splitlines()) + "\n")
    out.flush()
"""


def plain_document():
    body = "".join(f'<w:p><w:r><w:t xml:space="preserve">{t}</w:t></w:r></w:p>'
                   for t in ("Alpha beta gamma.", "The party shall deliver.", "Within thirty days."))
    out = io.BytesIO()
    w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                   'relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml", f'<w:document xmlns:w="{w}"><w:body>{body}<w:sectPr/></w:body></w:document>')
    return out.getvalue()


def mutate_bytes(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(5)
        at = rng.randint(0, len(data))
        if op == 0 and data:
            data[min(at, len(data) - 1)] ^= 1 << rng.randrange(8)
        elif op == 1:
            data[at:at] = rng.choice(TOKENS)
        elif op == 2 and data:
            end = min(len(data), at + rng.randint(1, 64))
            del data[at:end]
        elif op == 3 and data:
            start = rng.randrange(len(data))
            piece = data[start:start + rng.randint(1, 256)]
            data[at:at] = piece * rng.randint(1, 50)
        else:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
    return bytes(data)


# Relationship targets a hostile package points at.
TARGETS_REWRITTEN = ["styles.xml#frag", "%2e%2e/%2e%2e/etc/passwd", "C:\\Windows\\win.ini", "[Content_Types].xml",
                     "../../../etc/passwd", "file:///etc/passwd", "http://127.0.0.1/x", "/", "", "media/",
                     "document.xml", "_rels/.rels", "word/document.xml", "a" * 300, "%00", "missing.xml"]
# Attribute values at and past the ends of every range.
EXTREMES = ["-1", "0", "-2147483649", "2147483648", "4294967296", "18446744073709551616", "1e308", "-1e308", "NaN",
            "inf", "0x7fffffff", "99999999999999999999", "", " ", "auto", "-0", "1.5", "\u0000"]
ELEMENT = re.compile(rb"<([A-Za-z_][\w.-]*:)?[A-Za-z_][\w.-]*[^<>]*?(/>|>)")


def element_spans(body):
    """(start, end) of a few whole elements: an empty tag, or a start tag to its matching end tag."""
    spans = []
    for m in ELEMENT.finditer(body):
        if m.group(0).startswith((b"<?", b"<!")):
            continue
        if m.group(2) == b"/>":
            spans.append((m.start(), m.end()))
            continue
        name = re.match(rb"<([\w.:-]+)", m.group(0)).group(1)
        end = body.find(b"</" + name + b">", m.end())
        if end >= 0:
            spans.append((m.start(), end + len(name) + 3))
        if len(spans) >= 400:
            break
    return spans


def structure_mutation(rng, body):
    """Deletes an element, swaps two, or moves one inside another."""
    spans = element_spans(body)
    if len(spans) < 2:
        return body
    op = rng.randrange(3)
    a, b = sorted(rng.sample(spans, 2))
    if op == 0:
        return body[:a[0]] + body[a[1]:]
    if a[1] > b[0]:  # nested: move the inner one out before the outer
        return body[:a[0]] + body[b[0]:b[1]] + body[a[0]:b[0]] + body[b[1]:]
    if op == 1:
        return body[:a[0]] + body[b[0]:b[1]] + body[a[1]:b[0]] + body[a[0]:a[1]] + body[b[1]:]
    # into the first one's content, past its start tag
    gt = body.find(b">", a[0], a[1])
    if gt < 0 or body[gt - 1:gt] == b"/":
        return body
    return body[:gt + 1] + body[b[0]:b[1]] + body[gt + 1:b[0]] + body[b[1]:]


def attribute_mutation(rng, body):
    values = list(re.finditer(rb'="[^"<]*"', body))
    if not values:
        return body
    m = rng.choice(values)
    return body[:m.start()] + b'="' + rng.choice(EXTREMES).encode() + b'"' + body[m.end():]


def target_mutation(rng, body):
    targets = list(re.finditer(rb'Target="[^"]*"', body))
    if not targets:
        return body
    m = rng.choice(targets)
    new = rng.choice(TARGETS_REWRITTEN).replace("&", "&amp;").replace('"', "&quot;").encode()
    mode = b' TargetMode="External"' if rng.random() < 0.2 else b""
    return body[:m.start()] + b'Target="' + new + b'"' + mode + body[m.end():]


def lying_picture(rng):
    """Picture bytes whose header announces far more than they hold."""
    w, h = rng.choice([(16383, 16383), (65535, 65535), (100000, 100000), (1, 1 << 30), (8000, 8000)])
    kind = rng.randrange(4)
    if kind == 0:
        def chunk(t, d):
            return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + chunk(b"IEND", b""))
    if kind == 1:
        frame = struct.pack(">BBHBHHB", 0xFF, 0xC0, 11, 8, min(h, 65535), min(w, 65535), 3) + b"\x01\x11\x00" * 3
        return b"\xff\xd8" + frame + b"\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00" + b"\x00" * 32 + b"\xff\xd9"
    if kind == 2:
        return b"GIF89a" + struct.pack("<HH", min(w, 65535), min(h, 65535)) + b"\x80\x00\x00" + b"\x00" * 6 + b";"
    return b"BM" + struct.pack("<IHHIIiiHHII", 0, 0, 0, 54, 40, min(w, 1 << 30), min(h, 1 << 30), 1, 24, 0, 0) + \
        b"\x00" * 64


def picture_mutation(rng, parts):
    """Replaces a media part with a picture whose header lies, or adds one
    that the main part refers to."""
    media = [i for i, (info, _) in enumerate(parts) if "/media/" in info.filename]
    if media:
        i = rng.choice(media)
        parts[i] = (parts[i][0], lying_picture(rng))
        return
    names = [info.filename for info, _ in parts]
    if "word/document.xml" not in names:
        return
    rels = "word/_rels/document.xml.rels"
    rel = (b'<Relationship Id="rIdLie" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
           b'image" Target="media/lie.png"/>')
    for i, (info, body) in enumerate(parts):
        if info.filename == rels:
            parts[i] = (info, body.replace(b"</Relationships>", rel + b"</Relationships>"))
        elif info.filename == "word/document.xml":
            pic = (b'<w:p><w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/'
                   b'wordprocessingDrawing"><wp:extent cx="914400" cy="914400"/><wp:docPr id="77" name="p"/>'
                   b'<a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:graphicData '
                   b'uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic xmlns:pic="http://'
                   b'schemas.openxmlformats.org/drawingml/2006/picture"><pic:nvPicPr><pic:cNvPr id="77" name="p"/>'
                   b'<pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip xmlns:r="http://schemas.openxmlformats.org/'
                   b'officeDocument/2006/relationships" r:embed="rIdLie"/></pic:blipFill><pic:spPr/></pic:pic>'
                   b'</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>')
            parts[i] = (info, body.replace(b"<w:body>", b"<w:body>" + pic, 1))
    if rels not in names:
        parts.append((zipfile.ZipInfo(rels), b'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                      b'relationships">' + rel + b"</Relationships>"))
    parts.append((zipfile.ZipInfo("word/media/lie.png"), lying_picture(rng)))


def mutate_package(rng, data):
    if rng.random() < 0.1:
        return mutate_bytes(rng, data)
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            parts = [(info, z.read(info)) for info in z.infolist()]
    except Exception:
        return mutate_bytes(rng, data)
    xml_parts = [i for i, (info, _) in enumerate(parts) if info.filename.endswith((".xml", ".rels"))]
    if not xml_parts:
        return mutate_bytes(rng, data)
    op = rng.randrange(10)
    if op == 0 and len(parts) > 1:
        del parts[rng.randrange(len(parts))]  # a part deleted
    elif op == 1 and len(xml_parts) > 1:
        a, b = rng.sample(xml_parts, 2)  # two parts' contents swapped
        parts[a], parts[b] = (parts[a][0], parts[b][1]), (parts[b][0], parts[a][1])
    elif op == 2:
        picture_mutation(rng, parts)
    else:
        pick = rng.choice(xml_parts)
        info, body = parts[pick]
        if op == 3:
            body = structure_mutation(rng, body)
        elif op == 4:
            body = attribute_mutation(rng, body)
        elif op == 5 and info.filename.endswith(".rels"):
            body = target_mutation(rng, body)
        else:
            body = mutate_bytes(rng, body)
        parts[pick] = (info, body)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info, body in parts:
            z.writestr(info.filename, body)
    return out.getvalue()


class Worker:
    def __init__(self, call, env):
        code = (WORKER.replace("@LIMIT@", str(LIMIT)).replace("@CALL@", call).replace("@FUZZ_DIR@", repr(str(ROOT)))
                .replace("@DOCUMENT@", repr(plain_document())))
        self.proc = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)

    def run(self, data):
        self.proc.stdin.write(struct.pack("<I", len(data)) + data)
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], TIMEOUT)
        if not ready:
            self.proc.kill()
            return "hang"
        line = self.proc.stdout.readline().decode().strip()
        if not line:
            self.proc.wait()
            return f"died {self.proc.returncode}"
        return line

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def main():
    target, seconds = sys.argv[1], float(sys.argv[2])
    out_dir = pathlib.Path(sys.argv[3] if len(sys.argv) > 3 else f"/tmp/mutate-{target}")
    out_dir.mkdir(parents=True, exist_ok=True)
    folders, kind, call = TARGETS[target]
    global TIMEOUT
    if target in ("agreement", "read_back"):
        TIMEOUT = 300  # many calls on one input, some of them renders
    seeds = [p.read_bytes() for f in folders for p in sorted((CORPUS / f).glob("*")) if p.is_file()]
    seeds = [s for s in seeds if len(s) < 1 << 20] or [plain_document()]
    rng = random.Random(int(os.environ.get("MUTATE_SEED", "1")))
    worker = Worker(call, dict(os.environ))
    runs, findings, start = 0, {}, time.monotonic()
    pool = list(seeds)
    while time.monotonic() - start < seconds:
        base = rng.choice(pool)
        data = mutate_package(rng, base) if kind == "docx" else mutate_bytes(rng, base)
        outcome = worker.run(data)
        runs += 1
        if outcome != "ok":
            label = re.sub(r"[^a-z-]", "", outcome.split(" ", 1)[0])
            key = outcome[:120]
            if key not in findings:
                findings[key] = data
                (out_dir / f"{label}-{len(findings)}.bin").write_bytes(data)
                print(f"finding after {runs} runs: {outcome[:300]}", flush=True)
            if outcome == "hang" or outcome.startswith("died"):
                worker.close()
                worker = Worker(call, dict(os.environ))
        elif len(pool) < 2000 and rng.random() < 0.05:
            pool.append(data)
            if target in ("agreement", "read_back"):
                corpus = out_dir / "corpus"
                corpus.mkdir(exist_ok=True)
                (corpus / f"{runs:07d}.docx").write_bytes(data)
    worker.close()
    print(f"{target}: {runs} runs in {seconds:.0f} s, {len(findings)} distinct findings (in {out_dir})")


if __name__ == "__main__":
    main()
