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

TARGET is one of read_view, docx_to_pdf, markdown_to_docx, edit_json.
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
from quorvel_redlines import _native
DOC = @DOCUMENT@
CODE = re.compile(r"^[A-Z][A-Z0-9_]+: ")
def packages(value):
    if isinstance(value, bytes) and value.startswith(b"PK"):
        yield value
    elif isinstance(value, (tuple, list)):
        for v in value:
            yield from packages(v)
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
        for p in packages(result):
            problem = problem or opens(p)
        line = "ok" if problem is None else "bad-output " + problem
    except MemoryError:
        line = "ok"
    except _native.QuorvelError as e:
        line = "ok" if CODE.match(str(e)) else "no-code " + str(e)[:200]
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
    pick = rng.choice(xml_parts)
    info, body = parts[pick]
    parts[pick] = (info, mutate_bytes(rng, body))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info, body in parts:
            z.writestr(info.filename, body)
    return out.getvalue()


class Worker:
    def __init__(self, call, env):
        code = (WORKER.replace("@LIMIT@", str(LIMIT)).replace("@CALL@", call)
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
    worker.close()
    print(f"{target}: {runs} runs in {seconds:.0f} s, {len(findings)} distinct findings (in {out_dir})")


if __name__ == "__main__":
    main()
