"""The quorvel command as a user runs it: exit codes, messages, files written."""
import json
import os
import datetime
import pathlib
import shutil
import stat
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
        # Built as `pip install .` builds it, in its tree under build/<wheel tag>/, which a later
        # `pip install .` then reuses.
        build = subprocess.run(
            [sys.executable, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation", "-w", str(dist),
             "-C", f"build-dir={ROOT}/build/{{wheel_tag}}", str(ROOT)],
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


# ---------------------------------------------------------------------------
# The command as a new user meets it: outputs, inputs, dry runs, folders, dates, quiet runs, help, listings,
# and the command's own files.

PLAN = {"schema_version": 1, "author": "Legal Review", "date": "2026-01-15T10:00:00Z",
        "operations": [{"kind": "replace", "paragraph": {"contains": "thirty"}, "find": "thirty",
                        "replacement": "sixty"},
                       {"kind": "insert_paragraph", "paragraph": {"starts_with": "The Agreement starts"},
                        "runs": [{"text": "The courts of England have exclusive jurisdiction."}]},
                       {"kind": "comment", "paragraph": {"starts_with": "The Agreement starts"},
                        "find": "Agreement", "text": "Check the date."}]}


@pytest.fixture
def round_two(work):
    (work / "notes.txt").write_text("# Notes\n\nNothing here is a contract.\n")
    (work / "notes.md").write_text("# Notes\n\nNothing here is a contract.\n")
    (work / "plan.json").write_text(json.dumps(PLAN))
    (work / "deep.json").write_text("[" * 100_000 + "]" * 100_000)
    (work / "draft.md").write_text("# Draft\n\nThe {++new ++}text.\n")
    (work / "sub").mkdir()
    with open(work / "huge.docx", "wb") as f:
        f.truncate(600 << 20)  # sparse: refused from its size, never read
    for name in ("original.docx", "modified.docx"):
        shutil.copy(ROOT / "samples" / name, work / name)
    r = quorvel("compare", "original.docx", "modified.docx", "-o", "sample-redline.docx", "-q", cwd=work)
    assert r.returncode == 0, r.stderr
    r = quorvel("compare", "contract.docx", "contract.modified.docx", "-o", "redline.docx", "-q", cwd=work)
    assert r.returncode == 0, r.stderr
    return work


def new_files(root, before):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file() and p not in before)


# (command line, exit code, text stdout holds, text stdout lacks, first stderr line (prefix) or None for an
#  empty stderr, the files the run writes: all of them, nothing else)
ROUND_TWO = [
    # 1. An output is what its extension says: compare renders the redline to PDF or PNG; other names are refused.
    (["compare", "contract.docx", "contract.modified.docx", "-o", "out.pdf"], 0, "", "", "wrote out.pdf", ["out.pdf"]),
    (["compare", "contract.docx", "contract.modified.docx", "-o", "out.png", "-q"], 0, "", "", None,
     ["out-page-01.png"]),
    (["compare", "contract.docx", "contract.modified.docx", "-o", "out.md", "-q"], 0, "", "", None, ["out.md"]),
    (["compare", "contract.docx", "contract.modified.docx", "-o", "out.txt"], 2, "", "",
     "error: out.txt: compare writes .docx, .pdf, .png, .md or .markdown here, not .txt", []),
    (["accept", "redline.docx", "-o", "a.pdf"], 2, "", "", "error: a.pdf: accept writes .docx here, not .pdf", []),
    (["scrub", "redline.docx", "-o", "s.md"], 2, "", "", "error: s.md: scrub writes .docx here, not .md", []),
    (["append", "contract.docx", "contract.docx", "-o", "both.pdf"], 2, "", "", "error: both.pdf: append writes", []),
    (["validate", "contract.docx", "--repair", "fixed.zip"], 2, "", "", "error: fixed.zip: validate --repair writes",
     []),
    (["convert", "contract.docx", "-o", "c.txt"], 2, "", "",
     "error: c.txt: convert writes .docx, .pdf, .png or .md, not .txt", []),
    (["convert", "contract.docx", "-o", "c.docx", "--to", "pdf"], 2, "", "",
     "error: c.docx: the extension names docx, but --to is pdf", []),
    (["diff", "contract.docx", "contract.modified.docx", "-o", "d.doc"], 2, "", "", "error: d.doc: diff writes", []),
    # 2. Markdown only from .md and .markdown, or with --from md; another file that is no package is refused.
    (["compare", "contract.docx", "notes.txt", "-o", "r.docx"], 1, "", "",
     "error: notes.txt: not a Word document (.docx) or Markdown (.md, .markdown); give --from md", []),
    (["diff", "contract.docx", "notes.txt"], 1, "", "", "error: notes.txt: not a Word document", []),
    (["convert", "notes.txt", "-o", "n.docx"], 1, "", "", "error: notes.txt: not a Word document", []),
    (["compare", "notes.txt", "notes.md", "--from", "md", "-o", "n.docx", "-q"], 0, "", "", None, ["n.docx"]),
    (["compare", "notes.md", "draft.md", "-o", "n.docx", "-q"], 0, "", "", None, ["n.docx"]),
    # 3. A dry run reports what the run does: the real counts, nothing written.
    (["edit", "contract.docx", "--plan", "plan.json", "--dry-run"], 0,
     '"comments":{"added":1}', '"revs":{"deleted":0,"format_changed":0,"inserted":0,"moved":0,"total":0}', None, []),
    # 4. An output folder that does not exist is an error; --out-dir is the task's own folder and is made.
    (["accept", "redline.docx", "-o", "nodir/a.docx"], 1, "", "", "error: nodir: no such directory", []),
    (["compare", "contract.docx", "contract.modified.docx", "-o", "nodir/deeper/r.docx"], 1, "", "",
     "error: nodir/deeper: no such directory", []),
    (["convert", "contract.docx", "-o", "nodir/c.pdf"], 1, "", "", "error: nodir: no such directory", []),
    (["accept", "redline.docx", "-o", "sub/a.docx"], 0, "", "", None, ["sub/a.docx"]),
    (["edit", "contract.docx", "--plan", "plan.json", "--out-dir", "made/here", "-q"], 0, "", "", None,
     ["made/here/clean.docx", "made/here/patch.diff", "made/here/redline.docx", "made/here/report.jsonl"]),
    # 6. Every task that writes files takes -q.
    (["accept", "redline.docx", "-o", "a.docx", "-q"], 0, "", "", None, ["a.docx"]),
    (["reject", "redline.docx", "-o", "a.docx", "--quiet"], 0, "", "", None, ["a.docx"]),
    (["scrub", "redline.docx", "-o", "s.docx", "-q"], 0, "", "", None, ["s.docx"]),
    (["append", "contract.docx", "contract.docx", "-o", "both.docx", "-q"], 0, "", "", None, ["both.docx"]),
    (["convert", "redline.docx", "-o", "r.pdf", "-q"], 0, "", "", None, ["r.pdf"]),
    (["diff", "contract.docx", "contract.modified.docx", "-o", "d.docx", "-q"], 0, "", "", None, ["d.docx"]),
    (["validate", "review.docx", "--repair", "fixed.docx", "-q"], 0, "", "", None, ["fixed.docx"]),
    (["diff-render", "contract.docx", "contract.docx", "--out-dir", "pages", "-q"], 0, "", "", None,
     ["pages/diff.json"]),
    (["diff-render", "contract.docx", "contract.modified.docx", "-q"], 5, "", "page", None, []),
    # 7. Help says what this build does.
    (["convert", "--help"], 0, "Markdown (.md, .markdown", ".doc (read into", None, []),
    (["convert", "--help"], 0, "exit 124", "old.doc", None, []),
    (["convert", "--help"], 0, "and no output written", "may be left partial", None, []),
    (["compare", "--help"], 0, ".pdf or .png the redline rendered", "1970-01-01", None, []),
    (["compare", "--help"], 0, "SOURCE_DATE_EPOCH", "[default: Redline]", None, []),
    (["edit", "--help"], 0, "`git config user.name`, else Redline", "Modified User", None, []),
    # 8. Listings: a paragraph mark is named; off a terminal an empty listing prints nothing; unknown words.
    (["changes", "sample-redline.docx"], 0, "(paragraph mark)", 'Z ""', None, []),
    (["changes", "sample-redline.docx"], 0, "move move1 (from)", "", None, []),
    (["changes", "contract.docx"], 0, "", "no tracked changes", None, []),
    (["changes", "contract.docx", "--json"], 0, "", "no tracked changes", None, []),
    (["validate", "contract.docx"], 0, "", "no findings", None, []),
    (["comments", "contract.docx"], 0, "", "no comments", None, []),
    (["frobnicate", "contract.docx"], 2, "", "", "error: 'frobnicate' is not a task (the nearest task is '", []),
    (["comprae", "contract.docx", "contract.modified.docx"], 2, "", "",
     "error: 'comprae' is not a task (the nearest task is 'compare')", []),
    (["sub", "contract.docx"], 1, "", "", "error: sub: Is a directory", []),
    # The command's own files: outputs that are one file, with each other or with an input, are refused.
    (["convert", "contract.docx", "-o", "o.pdf", "--report", "o.pdf"], 2, "", "",
     "error: o.pdf: two outputs of this run are one file", []),
    (["convert", "contract.docx", "-o", "o.pdf", "--font-report", "./o.pdf"], 2, "", "",
     "error: o.pdf: two outputs of this run are one file", []),
    (["convert", "contract.docx", "-o", "o.png", "--report", "o-page-01.png"], 2, "", "",
     "error: o-page-01.png: two outputs of this run are one file", []),
    (["convert", "contract.docx", "-o", "f.docx", "--update-fields", "--report", "f.docx"], 2, "", "",
     "error: f.docx: two outputs of this run are one file", []),
    (["convert", "contract.docx", "-o", "r1.pdf", "--report", "r.json", "--font-report", "sub/../r.json"], 2, "", "",
     "error: sub/../r.json: two outputs of this run are one file", []),
    (["compare", "contract.docx", "contract.modified.docx", "-o", "nodir/r.png"], 1, "", "",
     "error: nodir: no such directory", []),
    (["convert", "contract.docx", "--png", "-o", "nodir/c.png"], 1, "", "", "error: nodir: no such directory", []),
    (["accept", "redline.docx", "-o", "redline.docx", "--force"], 2, "", "",
     "error: redline.docx: the output is also an input of this run", []),
    (["compare", "contract.docx", "contract.modified.docx", "-o", "sub/../contract.docx", "--force"], 2, "", "",
     "error: sub/../contract.docx: the output is also an input of this run", []),
    # A plan nested past the engine's depth is the engine's refusal, not the host's.
    (["edit", "contract.docx", "--plan", "deep.json", "--out-dir", "deep"], 3, "", "", "error: INVALID_PLAN: ", []),
    (["edit", "contract.docx", "--plan", "deep.json", "--dry-run"], 3, "", "", "error: INVALID_PLAN: ", []),
    # A device is written as a stream, never replaced; an input is read within the engine's budget.
    (["accept", "redline.docx", "-o", "/dev/null", "--force"], 0, "", "", None, []),
    (["convert", "redline.docx", "-t", "md", "-o", "/dev/stdout"], 0, "{++", "", None, []),
    (["read", "/dev/zero"], 1, "", "", "error: INPUT_LIMIT: /dev/zero: input is more than 536870912 bytes", []),
    (["read", "huge.docx"], 1, "", "", "error: INPUT_LIMIT: huge.docx: input is more than 536870912 bytes", []),
]


@pytest.mark.parametrize("argv,code,holds,lacks,stderr,files", ROUND_TWO, ids=[" ".join(c[0]) for c in ROUND_TWO])
def test_command_as_a_new_user_meets_it(round_two, argv, code, holds, lacks, stderr, files):
    before = set(round_two.rglob("*"))
    r = quorvel(*argv, cwd=round_two)
    assert r.returncode == code, r.stderr
    assert "Traceback" not in r.stderr
    if stderr is None:
        assert r.stderr == ""
    else:
        assert first_line(r.stderr).startswith(stderr), r.stderr
    printed = " ".join(r.stdout.split())  # help texts wrap
    assert holds in printed and (not lacks or lacks not in printed), r.stdout[-2000:]
    assert new_files(round_two, before) == files
    assert [p.name for p in round_two.rglob("*.tmp")] == []
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)


def test_compare_writes_what_the_extension_names(round_two):
    assert quorvel("compare", "contract.docx", "contract.modified.docx", "-o", "r.pdf", "-q", cwd=round_two).returncode == 0
    assert (round_two / "r.pdf").read_bytes().startswith(b"%PDF-")
    assert quorvel("compare", "contract.docx", "contract.modified.docx", "-o", "r.png", "-q", cwd=round_two).returncode == 0
    assert (round_two / "r-page-01.png").read_bytes().startswith(b"\x89PNG")
    assert not (round_two / "r.pdf.tmp").exists() and not (round_two / "r.png").exists()


def test_dry_run_reports_what_the_run_writes(round_two):
    dry = quorvel("edit", "contract.docx", "--plan", "plan.json", "--dry-run", cwd=round_two)
    assert dry.returncode == 0, dry.stderr
    run = quorvel("edit", "contract.docx", "--plan", "plan.json", "--out-dir", "out", "-q", cwd=round_two)
    assert run.returncode == 0, run.stderr
    assert dry.stdout == (round_two / "out" / "report.jsonl").read_text()
    summary = json.loads(dry.stdout.splitlines()[-1])
    assert summary["comments"] == {"added": 1} and summary["revs"]["total"] > 0
    assert summary["paras"]["to"] == summary["paras"]["from"] + 1


def _git_config(tmp_path, name):
    config = tmp_path / "gitconfig"
    config.write_text(f"[user]\n\tname = {name}\n" if name else "")
    return dict(PACKAGE_ENV, GIT_CONFIG_GLOBAL=str(config), GIT_CONFIG_NOSYSTEM="1", HOME=str(tmp_path))


@pytest.mark.parametrize("git_name,epoch,author,date", [
    ("Dana Reviewer", "86400", "Dana Reviewer", "1970-01-02T00:00:00Z"),
    (None, "1767225600", "Redline", "2026-01-01T00:00:00Z"),
    ("Dana Reviewer", None, "Dana Reviewer", None),
])
def test_every_task_that_writes_changes_dates_and_signs_them_by_one_rule(round_two, tmp_path, git_name, epoch,
                                                                          author, date):
    env = _git_config(tmp_path, git_name)
    env.pop("SOURCE_DATE_EPOCH", None)
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = epoch
    started = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    runs = {
        "compare": (["compare", "contract.docx", "contract.modified.docx", "-o", "c.docx", "-q"], "c.docx"),
        "diff": (["diff", "contract.docx", "contract.modified.docx", "-o", "d.docx", "-q"], "d.docx"),
        "edit": (["edit", "contract.docx", "-p", "p1", "--anchor", "Services", "--content", "Consulting",
                  "--out-dir", "e", "-q"], "e/redline.docx"),
        "convert": (["convert", "draft.md", "-o", "m.docx", "-q"], "m.docx"),
    }
    for task, (argv, made) in runs.items():
        r = quorvel(*argv, cwd=round_two, env=env)
        assert r.returncode == 0, (task, r.stderr)
        listed = quorvel("changes", made, "--json", cwd=round_two).stdout.splitlines()
        changes = [json.loads(line) for line in listed]
        assert changes, task
        assert {c["author"] for c in changes} == {author}, task
        stamps = {c["date"] for c in changes}
        if date is not None:
            assert stamps == {date}, task
        else:
            (stamp,) = stamps
            when = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
            assert started - datetime.timedelta(seconds=1) <= when <= started + datetime.timedelta(minutes=10), task


def test_a_bad_source_date_epoch_is_a_usage_error(round_two):
    env = dict(PACKAGE_ENV, SOURCE_DATE_EPOCH="yesterday")
    r = quorvel("compare", "contract.docx", "contract.modified.docx", "-o", "c.docx", cwd=round_two, env=env)
    assert r.returncode == 2 and r.stderr.startswith("error: SOURCE_DATE_EPOCH must be a whole number")
    assert not (round_two / "c.docx").exists()


def on_terminal(argv, cwd):
    """Runs the command with its standard output on a pseudo-terminal; returns (exit code, what it printed)."""
    import pty

    leader, follower = pty.openpty()
    try:
        r = subprocess.run([sys.executable, "-m", "quorvel_redlines", *argv], cwd=cwd, stdout=follower,
                           stderr=subprocess.PIPE, env=PACKAGE_ENV)
        os.close(follower)
        follower = None
        chunks = []
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        return r.returncode, b"".join(chunks).decode().replace("\r\n", "\n")
    finally:
        if follower is not None:
            os.close(follower)
        os.close(leader)


@pytest.mark.parametrize("argv,code,printed", [
    (["changes", "contract.docx"], 0, "no tracked changes\n"),
    (["comments", "contract.docx"], 0, "no comments\n"),
    (["validate", "contract.docx"], 0, "no findings\n"),
    (["changes", "contract.docx", "--json"], 0, ""),
    (["comments", "contract.docx", "--json"], 0, ""),
    (["validate", "contract.docx", "--json"], 0, ""),
    (["validate", "contract.docx", "-q"], 0, ""),
])
def test_an_empty_listing_says_so_on_a_terminal(work, argv, code, printed):
    assert on_terminal(argv, work) == (code, printed)


def test_a_fifo_output_is_written_as_a_stream(round_two):
    fifo = round_two / "pipe"
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.PIPE)
    r = quorvel("accept", "redline.docx", "-o", "pipe", "--force", cwd=round_two)
    data = reader.communicate(timeout=60)[0]
    assert r.returncode == 0, r.stderr
    assert data.startswith(b"PK") and stat.S_ISFIFO(os.lstat(fifo).st_mode)


def test_a_socket_output_is_not_replaced(round_two):
    import socket

    with socket.socket(socket.AF_UNIX) as s:
        s.bind(str(round_two / "sock"))
        r = quorvel("accept", "redline.docx", "-o", "sock", "--force", cwd=round_two)
        assert r.returncode == 1 and r.stderr == "error: sock is not a regular file; it is not replaced\n"
        assert stat.S_ISSOCK(os.lstat(round_two / "sock").st_mode)


def test_the_demo_prints_a_command_that_runs_without_installing(tmp_path):
    # As `make demo` runs it: the package from PYTHONPATH, no `quorvel` on the PATH.
    env = dict(PACKAGE_ENV, PATH=os.pathsep.join(p for p in os.environ.get("PATH", "").split(os.pathsep)
                                                 if not (pathlib.Path(p) / "quorvel").exists()))
    r = subprocess.run([sys.executable, str(ROOT / "scripts" / "demo.py"), str(ROOT / "samples" / "original.docx"),
                        str(ROOT / "samples" / "modified.docx"), "demo/redline.docx"], cwd=tmp_path,
                       capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr
    *_, ids, last = r.stdout.splitlines()
    assert ids.startswith("Ids are the redline's own revision numbers")
    command = last.split("or run: ", 1)[1]
    assert command.startswith("PYTHONPATH=") and " -m quorvel_redlines changes demo/redline.docx" in command
    shown = subprocess.run(["bash", "-c", command], cwd=tmp_path, capture_output=True, text=True, env=env)
    assert shown.returncode == 0 and "(paragraph mark)" in shown.stdout, shown.stderr
