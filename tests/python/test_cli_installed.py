"""The quorvel command installed into a fresh virtual environment, run as a new user runs it.

The package of the build tree is packed as a wheel and installed with pip into
a temporary venv; every command runs that venv's `quorvel` under umask 022,
with no PYTHONPATH, in a directory holding copies of the samples.
"""
import json
import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys
import tomllib
import venv

import docx
import pytest

import quorvel_redlines
from quorvel_redlines import _native
from quorvel_redlines.cli import SUPPORTED

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "samples"
PACKAGE = pathlib.Path(quorvel_redlines.__file__).resolve().parent
CLEAN_ENV = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
AUTHOR, DATE = "Legal Review", "2026-01-15T10:00:00Z"

PLAN = {
    "schema_version": 1,
    "author": AUTHOR,
    "date": DATE,
    "operations": [
        {"kind": "replace", "paragraph": {"contains": "thirty (30) days"}, "find": "thirty", "replacement": "sixty"},
        {"kind": "insert_paragraph", "paragraph": {"starts_with": "This Agreement is governed"},
         "runs": [{"text": "The courts of England have exclusive jurisdiction."}]},
    ],
}


@pytest.fixture(scope="session")
def installed(tmp_path_factory):
    """The `quorvel` executable of a venv the package was pip-installed into."""
    base = tmp_path_factory.mktemp("installed")
    stage = base / "stage"
    shutil.copytree(PACKAGE, stage / "quorvel_redlines", ignore=shutil.ignore_patterns("__pycache__"))
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    scripts = "".join(f'{name} = "{target}"\n' for name, target in project["scripts"].items())
    (stage / "pyproject.toml").write_text(
        '[build-system]\nrequires = ["setuptools"]\nbuild-backend = "setuptools.build_meta"\n'
        f'[project]\nname = "{project["name"]}"\nversion = "{project["version"]}"\n'
        f"[project.scripts]\n{scripts}"
        '[tool.setuptools]\npackages = ["quorvel_redlines", "quorvel_redlines.cli"]\n'
        '[tool.setuptools.package-data]\nquorvel_redlines = ["*.so"]\n')
    dist = base / "dist"
    built = subprocess.run([sys.executable, "-m", "pip", "wheel", "-q", "--no-deps", "--no-index",
                            "--no-build-isolation", "-w", str(dist), str(stage)], capture_output=True, text=True)
    if built.returncode != 0:
        pytest.skip(f"cannot pack the package as a wheel here: {built.stderr[-500:]}")
    env_dir = base / "venv"
    venv.create(env_dir, with_pip=True)
    wheel = next(dist.glob("*.whl"))
    inst = subprocess.run([str(env_dir / "bin" / "python"), "-m", "pip", "install", "-q", "--no-deps", "--no-index",
                           str(wheel)], capture_output=True, text=True, env=CLEAN_ENV)
    assert inst.returncode == 0, inst.stderr
    return env_dir / "bin"


def run(bin_dir, *argv, cwd, umask=0o022):
    return subprocess.run([str(bin_dir / "quorvel"), *argv], cwd=cwd, capture_output=True, text=True,
                          env=CLEAN_ENV, preexec_fn=lambda: os.umask(umask))


def three_pages(path):
    d = docx.Document()
    for i in range(3):
        d.add_paragraph(f"Page {i + 1} of the schedule.")
        if i < 2:
            d.add_page_break()
    d.save(str(path))


@pytest.fixture
def work(tmp_path, installed):
    for name in ("original.docx", "modified.docx"):
        shutil.copy(SAMPLES / name, tmp_path / name)
    three_pages(tmp_path / "pages.docx")
    (tmp_path / "plan.json").write_text(json.dumps(PLAN))
    (tmp_path / "keep.json").write_text(json.dumps(
        {**PLAN, "existing_revisions": "keep", "update_fields": True, "operations": []}))
    r = run(installed, "compare", "original.docx", "modified.docx", "-o", "redline.docx", "-q", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    return tmp_path


def texts(path):
    return [" ".join(p.text.split()) for p in docx.Document(str(path)).paragraphs if p.text.strip()]


def new_files(work, before):
    return sorted(str(p.relative_to(work)) for p in work.rglob("*") if p.is_file() and p not in before)


# (command line, exit code, files it must write (all of them, nothing else), text stdout must hold,
#  text stdout must not hold, first line of stderr or None for an empty stderr)
CASES = [
    # Markdown is the document's Markdown with the changes as CriticMarkup, not the paragraph listing.
    (["convert", "redline.docx", "-t", "md"], 0, [], "## 2. Payment", "[body:p:", None),
    (["convert", "redline.docx", "-t", "md", "--track-changes", "all"], 0, [], "{++and reporting ++}", "[body:p:",
     None),
    (["convert", "redline.docx", "-t", "md", "--track-changes", "accept"], 0, [], "and reporting services", "{++",
     None),
    (["convert", "redline.docx", "-o", "r.md"], 0, ["r.md"], "", "", None),
    # Page selections name the pages they chose.
    (["convert", "pages.docx", "--png", "--pages", "1"], 0, ["pages-page-01.png"], "", "", None),
    (["convert", "pages.docx", "--png", "--pages", "2"], 0, ["pages-page-02.png"], "", "", None),
    (["convert", "pages.docx", "--png", "--pages", "1-2"], 0, ["pages-page-01.png", "pages-page-02.png"], "", "",
     None),
    (["convert", "pages.docx", "--png", "--pages", "1,3", "--pdf"], 0,
     ["pages-page-01.png", "pages-page-03.png", "pages.pdf"], "", "", None),
    (["convert", "pages.docx", "-o", "p.png", "--pages", "3"], 0, ["p-page-03.png"], "", "", None),
    (["convert", "pages.docx", "--png", "--pages", "4"], 1, [], "", "",
     "error: INVALID_ARGUMENT: page 4 is out of range: the output has 3 pages"),
    (["convert", "pages.docx", "--png", "--pages", "1-999999999"], 2, [], "", "",
     "error: --pages selects more than 100000 pages"),
    # The edit writes every file its help names; the patch is the diff of the original and the clean copy.
    (["edit", "original.docx", "--plan", "plan.json", "--out-dir", "out", "-q"], 0,
     ["out/clean.docx", "out/patch.diff", "out/redline.docx", "out/report.jsonl"], "", "", None),
    (["edit", "original.docx", "--plan", "plan.json", "--out-dir", "out", "-q", "--pdf", "--png"], 0,
     ["out/clean-page-01.png", "out/clean.docx", "out/clean.pdf", "out/patch.diff", "out/redline-page-01.png",
      "out/redline.docx", "out/redline.pdf", "out/report.jsonl"], "", "", None),
    (["edit", "original.docx", "-p", "p5", "--anchor", "two", "--content", "three", "--editing-mode", "--pdf",
      "--out-dir", "out", "-q"], 0, ["out/clean.docx", "out/clean.pdf", "out/report.jsonl"], "", "", None),
    (["edit", "original.docx", "--plan", "keep.json", "--out-dir", "out"], 3, [], "", "",
     'error: INVALID_PLAN: update_fields cannot be combined with existing_revisions "keep"; refresh the fields with '
     "`quorvel convert --update-fields` after accepting or rejecting the kept changes"),
    # Tasks this command does not run: one line each, whatever follows.
    (["debug", "original.docx"], 2, [], "", "", "error: the debug task is not run by this command;"),
    (["debug", "--help"], 2, [], "", "", "error: the debug task is not run by this command;"),
    (["self-update", "--check"], 2, [], "", "", "error: the self-update task is not run by this command;"),
    (["self-update", "--help"], 2, [], "", "", "error: the self-update task is not run by this command;"),
    # Help offers only what the host runs.
    (["compare", "--help"], 0, [], "--author", "--mode", None),
    (["compare", "--help"], 0, [], "--output", "--detail-threshold", None),
    (["--help"], 0, [], "Compare options", "vovevizeda", None),
    (["diff", "--help"], 0, [], "--changed-only", "--pages", None),
    (["diff", "--help"], 0, [], "--format", "--detail-threshold", None),
    (["diff", "--help"], 0, [], "--columns", "--reference-doc", None),
    (["diff", "--help"], 0, [], "--columns", "--critic", None),
    (["diff", "original.docx", "modified.docx", "-o", "c.docx", "--critic"], 1, [], "", "",
     "error: --critic is not supported by this build"),
    (["convert", "--help"], 0, [], "--reference-doc", "--resource-path", None),
]


@pytest.mark.parametrize("argv,code,files,holds,lacks,stderr", CASES, ids=[" ".join(c[0]) for c in CASES])
def test_installed_command(installed, work, argv, code, files, holds, lacks, stderr):
    before = set(work.rglob("*"))
    r = run(installed, *argv, cwd=work)
    assert r.returncode == code, r.stderr
    assert "Traceback" not in r.stderr
    if stderr is None:
        assert r.stderr == ""
    else:
        assert len(r.stderr.splitlines()) == 1 and r.stderr.startswith(stderr), r.stderr
    assert holds in r.stdout and (not lacks or lacks not in r.stdout)
    assert new_files(work, before) == files
    for f in files:
        assert stat.S_IMODE((work / f).stat().st_mode) == 0o644, f
        assert (work / f).stat().st_size > 0


@pytest.mark.parametrize("umask,mode", [(0o022, 0o644), (0o027, 0o640), (0o077, 0o600)])
def test_outputs_take_the_umasks_mode_also_when_replaced(installed, work, umask, mode):
    for force in ([], ["--force"]):
        r = run(installed, "accept", "redline.docx", "-o", "a.docx", *force, cwd=work, umask=umask)
        assert r.returncode == 0, r.stderr
        assert stat.S_IMODE((work / "a.docx").stat().st_mode) == mode
    assert [p.name for p in work.iterdir() if p.name.endswith(".tmp")] == []


def test_markdown_goes_back_to_word_as_its_changes(installed, work):
    assert run(installed, "convert", "redline.docx", "-o", "r.md", cwd=work).returncode == 0
    r = run(installed, "convert", "r.md", "-o", "back.docx", cwd=work)
    assert r.returncode == 0, r.stderr
    assert not any("[body:" in t for t in texts(work / "back.docx"))
    for verb, side in (("accept", "modified.docx"), ("reject", "original.docx")):
        assert run(installed, verb, "back.docx", "-o", f"{verb}.docx", cwd=work).returncode == 0
        assert texts(work / f"{verb}.docx") == texts(work / side)


def test_the_edit_patch_is_the_diff_of_its_clean_copy(installed, work):
    r = run(installed, "edit", "original.docx", "--plan", "plan.json", "--out-dir", "out", "-q", cwd=work)
    assert r.returncode == 0, r.stderr
    patch = (work / "out" / "patch.diff").read_text()
    shown = run(installed, "diff", "original.docx", "out/clean.docx", "--author", AUTHOR, "--date", DATE, cwd=work)
    assert shown.returncode == 0 and patch == shown.stdout
    assert f"+++ b/clean.docx\t{AUTHOR}\t{DATE}" in patch
    assert "[-thirty-]{+sixty+}" in patch and "{+The courts of England have exclusive jurisdiction.+}" in patch


def test_usage_answers_are_the_parsers_and_no_arguments_is_a_usage_error(installed, work):
    for argv in ([], ["--help"], ["frob"], ["accept", "x.docx"]):
        expected = json.loads(_native.parse_cli_json(argv, "quorvel", SUPPORTED))
        r = run(installed, *argv, cwd=work)
        assert r.returncode == expected["exit_code"] == (0 if argv == ["--help"] else 2)
        printed, other = (r.stdout, r.stderr) if expected["stream"] == "stdout" else (r.stderr, r.stdout)
        assert printed == expected["text"] and other == ""


def test_every_task_a_help_text_names_is_run(installed, work):
    helps = [run(installed, "--help", cwd=work).stdout]
    helps += [run(installed, task, "--help", cwd=work).stdout for task in SUPPORTED]
    named = {m for h in helps for m in re.findall(r"quorvel ([a-z][a-z-]*)\b(?![.\w])", h)}
    assert named and named <= set(SUPPORTED) | {"redline", "text"}, named - set(SUPPORTED)


def test_demo_lists_the_changes_and_fails_when_the_comparison_does(installed, work):
    python = str(installed / "python")
    demo = str(ROOT / "scripts" / "demo.py")
    r = subprocess.run([python, demo, "original.docx", "modified.docx", "demo/redline.docx"], cwd=work,
                       capture_output=True, text=True, env=CLEAN_ENV)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    listed = [line.split() for line in lines if line.startswith("  body:rev:")]
    changes = json.loads(_native.list_changes_json((work / "demo" / "redline.docx").read_bytes()))
    assert [row[0] for row in listed] == [c["id"] for c in changes]
    assert {row[1] for row in listed} <= {"insertion", "deletion", "move", "formatting"}
    assert "  body:rev:1   insertion    'and reporting'" in lines
    # The sample's move is one paragraph, marked where it left and where it landed (its text and its
    # paragraph mark, both in the one move), and nothing else moves.
    moves = [c for c in changes if c["kind"] == "move"]
    assert {c["move_name"] for c in moves} == {"move1"}
    assert [c["move_side"] for c in moves if c["target"] == "text"] == ["from", "to"]
    assert len({c["text"] for c in moves if c["target"] == "text"}) == 1
    assert {c["target"] for c in moves} <= {"text", "paragraph_mark"}
    # The last line's command runs as printed: here the venv's python, as `quorvel` is on no PATH.
    command = lines[-1].split("or run: ", 1)[1]
    assert command.startswith(f"{python} -m quorvel_redlines changes ")
    shown = subprocess.run(["bash", "-c", command], cwd=work, capture_output=True, text=True, env=CLEAN_ENV)
    assert shown.returncode == 0 and "body:rev:1\t" in shown.stdout, shown.stderr
    (work / "not.docx").write_bytes(b"plain text")
    r = subprocess.run([python, demo, "original.docx", "not.docx", "demo/x.docx"], cwd=work, capture_output=True,
                       text=True, env=CLEAN_ENV)
    assert r.returncode == 1 and r.stderr.startswith("demo: the comparison failed: INVALID_PACKAGE")
    assert not (work / "demo" / "x.docx").exists()


def test_png_pages_leave_an_existing_pdf_alone(installed, work):
    (work / "pages.pdf").write_bytes(b"kept")
    r = run(installed, "convert", "pages.docx", "--png", "--pages", "2", cwd=work)
    assert r.returncode == 0, r.stderr
    assert (work / "pages.pdf").read_bytes() == b"kept" and (work / "pages-page-02.png").is_file()


def readme_blocks(section):
    """The fenced blocks (language, text) of one `## ` section of the README, in order."""
    text = (ROOT / "README.md").read_text()
    body = text.split(f"\n## {section}\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```(\w+)\n(.*?)^```$", body, flags=re.S | re.M)


def test_readme_examples_run_as_written(installed, tmp_path):
    for name in ("original.docx", "modified.docx"):
        shutil.copy(SAMPLES / name, tmp_path / name)
    env = dict(CLEAN_ENV, PATH=f"{installed}{os.pathsep}{os.environ.get('PATH', '')}")
    blocks = readme_blocks("Worked examples") + readme_blocks("From Python")
    assert [lang for lang, _ in blocks].count("sh") >= 6 and {"json", "python"} <= {lang for lang, _ in blocks}
    for lang, code in blocks:
        if lang == "json":
            (tmp_path / "plan.json").write_text(code)
            continue
        cmd = ["bash", "-e", "-c", code] if lang == "sh" else [str(installed / "python"), "-c", code]
        r = subprocess.run(cmd, cwd=tmp_path, capture_output=True, text=True, env=env,
                           preexec_fn=lambda: os.umask(0o022))
        assert r.returncode == 0 and "Traceback" not in r.stderr, f"{code}\n{r.stdout[-1000:]}\n{r.stderr[-1000:]}"
    assert texts(tmp_path / "accepted.docx") == texts(tmp_path / "modified.docx")
    assert texts(tmp_path / "rejected.docx") == texts(tmp_path / "original.docx")
    edit = sorted(p.name for p in (tmp_path / "original.edit").iterdir())
    assert edit == ["clean.docx", "clean.pdf", "patch.diff", "redline.docx", "redline.pdf", "report.jsonl"]
    for made in ("original_v_modified.docx", "redline-page-01.png", "from-markdown.docx", "pages/diff.json",
                 "commented/redline.docx", "changes.pdf", "both.docx", "repaired.docx", "shared.docx", "fields.docx",
                 "review.pdf", "dated.docx"):
        assert (tmp_path / made).is_file(), made
    assert (tmp_path / "review.pdf").read_bytes().startswith(b"%PDF-")
    dated = json.loads(_native.list_changes_json((tmp_path / "dated.docx").read_bytes()))
    assert dated and {c["date"] for c in dated} == {"2026-01-01T00:00:00Z"}
    # A second run in the same folder stops at the first output that exists, as the README says.
    first = next(code for lang, code in blocks if lang == "sh")
    again = subprocess.run(["bash", "-e", "-c", first], cwd=tmp_path, capture_output=True, text=True, env=env)
    assert again.returncode == 1 and "already exists (use --force to overwrite)" in again.stderr
