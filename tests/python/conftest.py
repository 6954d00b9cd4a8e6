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


def pytest_make_parametrize_id(config, val, argname):
    """A parameter of document bytes is named by its argument and size, not
    by its bytes: a package built at collection time holds the time of day
    in its entries, and every xdist process must collect the same ids."""
    if isinstance(val, (bytes, bytearray)):
        return f"{argname}-{len(val)}"
    return None


# Under pytest-xdist (`--dist worksteal`) each process starts on its share of
# the tests in collection order and takes over half of another's remaining
# tests when it runs out. A test far longer than the rest goes first, so that
# the other processes work round it rather than wait for it at the end; the
# order of every other test stays as collected.
LONGEST_TESTS = (
    # Packs and compiles the whole release wheel, as `pip install .` does.
    "test_cli.py::test_installed_wheel_runs_as_a_new_user_would",
)


def pytest_collection_modifyitems(session, config, items):
    if not os.environ.get("PYTEST_XDIST_WORKER"):
        return
    first = set(LONGEST_TESTS)
    items.sort(key=lambda item: f"{item.path.name}::{getattr(item, 'originalname', item.name)}" not in first)
