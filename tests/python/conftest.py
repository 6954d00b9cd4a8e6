"""Test-wide settings: pages are painted with the built-in faces only, so
that pixel and position checks do not depend on the machine's fonts (a test
that wants them runs a child process with the search on).

The suite runs in several processes at once (`make test` passes pytest-xdist's
`-n`). Each process gets its own LibreOffice profile: two soffice processes on
one profile hand their work to each other or fail, so a `soffice` found on
PATH is a small wrapper that adds this process's profile to every call that
does not name one itself."""
import atexit
import os
import pathlib
import shutil
import tempfile

os.environ["QUORVEL_SYSTEM_FONTS"] = "off"


def _private_office_profile():
    real = shutil.which("soffice")
    if real is None:
        return
    here = pathlib.Path(tempfile.mkdtemp(prefix="qrv-pytest-office-"))
    atexit.register(shutil.rmtree, here, ignore_errors=True)
    profile = (here / "profile").as_uri()
    wrapper = here / "bin" / "soffice"
    wrapper.parent.mkdir()
    wrapper.write_text(
        "#!/bin/sh\n"
        "for a in \"$@\"; do\n"
        "  case \"$a\" in -env:UserInstallation=*) exec '%s' \"$@\";; esac\n"
        "done\n"
        "exec '%s' '-env:UserInstallation=%s' \"$@\"\n" % (real, real, profile))
    wrapper.chmod(0o755)
    os.environ["PATH"] = f"{wrapper.parent}{os.pathsep}{os.environ.get('PATH', '')}"


_private_office_profile()


# Under pytest-xdist (`--dist loadfile`) each file runs whole in one process,
# handed out in collection order. The files that take longest go first, so
# that no process is still busy with one of them when the others have run out
# of work; every other file keeps its place after them. Slowest first.
LONGEST_FILES = (
    "test_cli.py",
    "test_libreoffice.py",
)


def pytest_collection_modifyitems(session, config, items):
    if not os.environ.get("PYTEST_XDIST_WORKER"):
        return
    rank = {name: i for i, name in enumerate(LONGEST_FILES)}
    items.sort(key=lambda item: rank.get(item.path.name, len(LONGEST_FILES)))
