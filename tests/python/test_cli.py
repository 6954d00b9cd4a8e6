"""The quorvel command as a user runs it: exit codes, messages, files written."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import venv

import docx
import pytest

import quorvel_redlines
from quorvel_redlines import _native
from quorvel_redlines.cli import SUPPORTED

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures"


def fixture(name):
    """A real-writer document kept with the tests (LibreOffice and pandoc wrote them)."""
    return FIXTURES / ("comments" if name.startswith("review") else "changes") / name


# The package under test, whatever the working directory of the command.
PACKAGE_ENV = dict(os.environ, PYTHONPATH=str(pathlib.Path(quorvel_redlines.__file__).resolve().parents[1]))


def quorvel(*argv, cwd, env=PACKAGE_ENV, exe=None):
    cmd = [exe] if exe else [sys.executable, "-m", "quorvel_redlines"]
    return subprocess.run(cmd + [os.fsdecode(a) if isinstance(a, bytes) else a for a in argv],
                          cwd=cwd, capture_output=True, text=True, env=env)


def first_line(text):
    return text.splitlines()[0] if text else ""


@pytest.fixture
def work(tmp_path):
    for name in ("contract.docx", "contract.modified.docx", "contract.tracked.docx", "review.docx"):
        shutil.copy(fixture(name), tmp_path / name)
    return tmp_path


def paragraphs(path):
    return [p.text for p in docx.Document(str(path)).paragraphs]


# (command line, exit code, first stderr line or None for empty, files that must exist afterwards)
CASES = [
    (["contract.docx", "contract.modified.docx"], 0, "wrote contract_v_contract.modified.docx",
     ["contract_v_contract.modified.docx"]),
    (["redline", "contract.docx", "contract.modified.docx", "-o", "r.docx", "-q"], 0, None, ["r.docx"]),
    (["compare", "-b", "contract.docx", "-m", "contract.modified.docx", "-o", "r.docx", "--mode", "vovevizeda"], 1,
     "error: --mode vovevizeda is not supported by this build", []),
    (["compare", "contract.docx", "contract.modified.docx", "-o", "r.docx", "--detail-threshold", "0.5"], 1,
     "error: --detail-threshold is not supported by this build", []),
    (["compare", "contract.docx", "contract.modified.docx", "-o", "r.docx", "--no-paragraph-merge"], 1,
     "error: --no-paragraph-merge is not supported by this build", []),
    (["compare", "old.doc", "contract.docx", "-o", "r.docx"], 1,
     "error: old.doc: Word 97-2003 .doc input is not supported by this build; save it as .docx first", []),
    (["compare", "missing.docx", "contract.docx", "-o", "r.docx"], 1, "error: missing.docx: No such file or directory", []),
    (["compare", "contract.docx"], 2, "error: compare needs <MODIFIED> (or -m FILE)", []),
    (["accept", "contract.tracked.docx", "-o", "a.docx"], 0, None, ["a.docx"]),
    (["reject", "contract.tracked.docx", "-o", "a.docx", "--kind", "deletion"], 0, None, ["a.docx"]),
    (["accept", "contract.tracked.docx"], 2, "error: the following required arguments were not provided:", []),
    (["changes", "contract.tracked.docx", "--json"], 0, None, []),
    (["comments", "review.docx"], 0, None, []),
    (["inspect", "contract.docx", "--json"], 0, None, []),
    (["capabilities"], 0, None, []),
    (["validate", "contract.docx"], 0, None, []),
    (["validate", "review.docx", "--repair", "fixed.docx"], 0, None, ["fixed.docx"]),
    (["scrub", "review.docx", "-o", "s.docx"], 0, None, ["s.docx"]),
    (["debug", "contract.docx"], 2, None, []),
    (["accept", "notadocx.docx", "-o", "a.docx"], 1, "error: INVALID_PACKAGE: input document: not a ZIP file", []),
]


@pytest.mark.parametrize("argv,code,stderr,files", CASES, ids=[" ".join(c[0]) for c in CASES])
def test_command_lines(work, argv, code, stderr, files):
    (work / "old.doc").write_bytes(b"\xd0\xcf\x11\xe0")
    (work / "notadocx.docx").write_bytes(b"plain text, not a package")
    r = quorvel(*argv, cwd=work)
    assert r.returncode == code, r.stderr
    if stderr is None:
        if code == 0:
            assert r.stderr == ""
    else:
        assert first_line(r.stderr).startswith(stderr), r.stderr
    assert "Traceback" not in r.stderr
    for f in files:
        assert (work / f).is_file()
    leftovers = [p.name for p in work.iterdir() if p.name.endswith(".tmp")]
    assert leftovers == []


def test_usage_errors_are_the_parsers_text(work):
    for argv in (["accept", "contract.docx"], ["frob"], ["changes", "contract.docx", "-o", "x"], ["--help"], ["compare", "--help"]):
        expected = json.loads(_native.parse_cli_json(argv, "quorvel", SUPPORTED))
        r = quorvel(*argv, cwd=work)
        assert r.returncode == expected["exit_code"]
        assert (r.stdout if expected["stream"] == "stdout" else r.stderr) == expected["text"]


def test_outputs_need_force_and_leave_nothing_partial(work):
    (work / "a.docx").write_bytes(b"keep me")
    r = quorvel("accept", "contract.tracked.docx", "-o", "a.docx", cwd=work)
    assert r.returncode == 1 and "already exists" in r.stderr
    assert (work / "a.docx").read_bytes() == b"keep me"
    r = quorvel("accept", "contract.tracked.docx", "-o", "a.docx", "--force", cwd=work)
    assert r.returncode == 0
    assert paragraphs(work / "a.docx") == paragraphs(work / "contract.modified.docx")
    # A failing engine call writes nothing.
    r = quorvel("reject", "contract.docx", "-o", "b.docx", "--id", "body:rev:999", cwd=work)
    assert r.returncode == 1 and r.stderr.startswith("error: ")
    assert not (work / "b.docx").exists()
    assert [p.name for p in work.iterdir() if p.name.startswith(".")] == []


def test_redline_reads_as_both_documents(work):
    r = quorvel("contract.docx", "contract.modified.docx", "-o", "r.docx", cwd=work)
    assert r.returncode == 0
    assert quorvel("accept", "r.docx", "-o", "acc.docx", cwd=work).returncode == 0
    assert quorvel("reject", "r.docx", "-o", "rej.docx", cwd=work).returncode == 0
    assert paragraphs(work / "acc.docx") == paragraphs(work / "contract.modified.docx")
    assert paragraphs(work / "rej.docx") == paragraphs(work / "contract.docx")
    lines = quorvel("changes", "r.docx", "--json", cwd=work).stdout.splitlines()
    assert lines and all(json.loads(line)["id"].startswith("body:rev:") for line in lines)


def test_inspect_tables_grid(work):
    shutil.copy(fixture("table.docx"), work / "table.docx")
    r = quorvel("inspect", "table.docx", "--tables", cwd=work)
    assert r.returncode == 0
    lines = r.stdout.splitlines()
    assert lines[0].startswith("table 0: 4x3 header_rows=")
    assert len(lines) == 5 and all(len(line.split("\t")) == 3 for line in lines[1:])


def test_non_utf8_argument_is_a_usage_error(work):
    r = subprocess.run([sys.executable.encode(), b"-m", b"quorvel_redlines", b"caf\xe9.docx"], cwd=work,
                       capture_output=True, text=True, env=PACKAGE_ENV)
    assert r.returncode == 2
    assert r.stderr == "error: invalid UTF-8 was detected in one or more arguments\n"


def test_one_file_reads_its_agent_view(work):
    r = quorvel("contract.docx", cwd=work)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("---\nsource: contract.docx\n")


@pytest.mark.slow
@pytest.mark.skipif(os.environ.get("QRV_WHEEL") is None and shutil.which("cmake") is None, reason="no build tools")
def test_installed_wheel_runs_as_a_new_user_would(tmp_path):
    wheel = os.environ.get("QRV_WHEEL")
    if wheel is None:
        dist = tmp_path / "dist"
        build = subprocess.run(
            [sys.executable, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation", "-w", str(dist),
             "-C", "cmake.build-type=RelWithDebInfo", "-C", f"build-dir={ROOT}/build/wheel", str(ROOT)],
            capture_output=True, text=True)
        assert build.returncode == 0, build.stdout[-2000:] + build.stderr[-2000:]
        wheel = str(next(dist.glob("quorvel_redlines-*.whl")))
    assert "-cp311-abi3-" in pathlib.Path(wheel).name
    env_dir = tmp_path / "venv"
    venv.create(env_dir, with_pip=True)
    py = env_dir / "bin" / "python"
    inst = subprocess.run([str(py), "-m", "pip", "install", "--no-deps", "-q", wheel], capture_output=True, text=True)
    assert inst.returncode == 0, inst.stderr
    exe = str(env_dir / "bin" / "quorvel")
    for name in ("contract.docx", "contract.modified.docx"):
        shutil.copy(fixture(name), tmp_path / name)
    clean_env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    r = quorvel("contract.docx", "contract.modified.docx", cwd=tmp_path, env=clean_env, exe=exe)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "contract_v_contract.modified.docx").is_file()
    r = quorvel("changes", "contract_v_contract.modified.docx", cwd=tmp_path, env=clean_env, exe=exe)
    assert r.returncode == 0 and "body:rev:" in r.stdout
    assert quorvel("capabilities", cwd=tmp_path, env=clean_env, exe=exe).returncode == 0
