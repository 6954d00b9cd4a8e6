"""Reading the task's inputs and writing its outputs.

Inputs are read whole, up to the largest package any engine call reads.
Every output goes to a temporary file beside its final name and is renamed
over it at the end, so a run that fails leaves no partial file behind. An
existing output is replaced only with --force, and only when it is a regular
file: a character device or a FIFO (/dev/null, /dev/stdout, a named pipe) is
written to as a stream, anything else is refused. Outputs get the mode an
ordinary new file gets under the process's umask. Two outputs of one run, or
an output and an input, may not be one file. An output's folder must exist,
unless it is the folder the task makes for its outputs (--out-dir).
"""

from __future__ import annotations

import os
import stat
import tempfile
from pathlib import Path

from .errors import USAGE, HostError

MARKDOWN_SUFFIXES = (".md", ".markdown")
WORD_SUFFIXES = (".docx", ".docm", ".dotx", ".dotm")

# The largest input any engine call reads (the comparison's package budget);
# a longer file is refused as the engine refuses it, without reading it all.
INPUT_BUDGET = 536_870_912

# The inputs of this run, as resolved paths: those its command line names and those it has read.
_inputs: list[str] = []

# The task arguments that name input files.
INPUT_KEYS = ("file", "files", "original", "modified", "original_pos", "modified_pos", "old", "new", "a", "b",
              "plan", "reference_doc")


def begin_run(args: dict | None = None) -> None:
    """Starts a run: its outputs are checked against the inputs its arguments name, before any work."""
    _inputs.clear()
    for key in INPUT_KEYS:
        value = (args or {}).get(key)
        for path in value if isinstance(value, list) else [value]:
            if isinstance(path, str) and path:
                _inputs.append(os.path.realpath(path))


def is_markdown_path(path: str) -> bool:
    return Path(path).suffix.lower() in MARKDOWN_SUFFIXES


def is_legacy_doc(path: str) -> bool:
    return Path(path).suffix.lower() == ".doc"


def refuse_legacy(path: str) -> None:
    if is_legacy_doc(path):
        raise HostError(f"{path}: Word 97-2003 .doc input is not supported by this build; save it as .docx first")


def file_mode() -> int:
    """The mode open() gives a new file: 0666 less the umask."""
    mask = os.umask(0o022)
    os.umask(mask)
    return 0o666 & ~mask


def read_bytes(path: str) -> bytes:
    refuse_legacy(path)
    too_long = HostError(f"INPUT_LIMIT: {path}: input is more than {INPUT_BUDGET} bytes; the limit is {INPUT_BUDGET}")
    try:
        with open(path, "rb") as f:
            info = os.fstat(f.fileno())
            if stat.S_ISREG(info.st_mode) and info.st_size > INPUT_BUDGET:
                raise too_long
            data = f.read(INPUT_BUDGET + 1)
    except OSError as e:
        raise HostError(f"{path}: {e.strerror or e}") from None
    if len(data) > INPUT_BUDGET:
        raise too_long
    _inputs.append(os.path.realpath(path))
    return data


def read_text(path: str) -> str:
    data = read_bytes(path)
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError:
        raise HostError(f"{path}: Markdown input is not valid UTF-8") from None


def read_word(path: str) -> bytes:
    """A document read as Word: a file named as another format must hold a ZIP package."""
    data = read_bytes(path)
    suffix = Path(path).suffix.lower()
    if suffix and suffix not in WORD_SUFFIXES and not data.startswith(b"PK"):
        raise HostError(f"{path}: not a Word document (.docx) or Markdown (.md, .markdown); "
                        "give --from md to read it as Markdown")
    return data


def read_side(path: str, fmt: str | None) -> bytes | str:
    """A diff or compare side: Markdown (from its extension or --from md) as text, anything else as Word."""
    if fmt == "md" or (fmt is None and is_markdown_path(path)):
        return read_text(path)
    return read_word(path)


def output_suffix(path: str | Path) -> str:
    return Path(path).suffix.lower()


def refuse_suffix(path: str | Path, task: str, allowed: tuple[str, ...], hint: str = "") -> None:
    """Refuses (exit 2) an output whose extension names a format the task does not write there."""
    suffix = output_suffix(path)
    if suffix and suffix not in allowed:
        names = ", ".join(allowed[:-1]) + (" or " if len(allowed) > 1 else "") + allowed[-1]
        raise HostError(f"{path}: {task} writes {names} here, not {suffix}{hint}", USAGE)


def _same_file(a: str, b: str) -> bool:
    if a == b:
        return True
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def _stream_node(p: Path) -> bool:
    """Whether an existing path is a character device or a FIFO, written as a stream."""
    try:
        mode = p.stat().st_mode
    except OSError:
        return False
    return stat.S_ISCHR(mode) or stat.S_ISFIFO(mode)


class Outputs:
    """The files one task writes, committed together once the work is done."""

    def __init__(self, force: bool, own_dir: str | Path | None = None) -> None:
        self.force = force
        self.own_dir = Path(os.path.abspath(own_dir)) if own_dir is not None else None
        self._pending: list[tuple[Path, bytes]] = []

    def _in_own_dir(self, p: Path) -> bool:
        return self.own_dir is not None and Path(os.path.abspath(p)).parent == self.own_dir

    def check(self, path: str | Path) -> Path:
        """Refuses an output that cannot be written, up front, before any engine work."""
        p = Path(path)
        real = os.path.realpath(p)
        for other, _ in self._pending:
            if _same_file(real, os.path.realpath(other)):
                raise HostError(f"{p}: two outputs of this run are one file", USAGE)
        for source in _inputs:
            if _same_file(real, source):
                raise HostError(f"{p}: the output is also an input of this run; write it elsewhere", USAGE)
        if p.is_dir():
            raise HostError(f"{p} is a directory")
        if os.path.lexists(p):
            if _stream_node(p):
                return p
            if not p.is_file():
                raise HostError(f"{p} is not a regular file; it is not replaced")
            if not self.force:
                raise HostError(f"{p} already exists (use --force to overwrite)")
        if not self._in_own_dir(p):
            parent = p.parent if str(p.parent) else Path(".")
            if not parent.is_dir():
                raise HostError(f"{parent}: no such directory (create it first)")
        return p

    def check_folder(self, path: str | Path) -> None:
        """Refuses up front an output whose folder does not exist (for outputs named only once rendered)."""
        p = Path(path)
        parent = p.parent if str(p.parent) else Path(".")
        if not self._in_own_dir(p) and not parent.is_dir():
            raise HostError(f"{parent}: no such directory (create it first)")

    def add(self, path: str | Path, data: bytes | str) -> Path:
        p = self.check(path)
        if isinstance(data, str):
            data = data.encode("utf-8")
        self._pending.append((p, data))
        return p

    def commit(self) -> list[Path]:
        """Writes every output through a temporary file; nothing stays on failure."""
        written: list[tuple[Path, str]] = []
        streams = [(p, d) for p, d in self._pending if _stream_node(p)]
        files = [(p, d) for p, d in self._pending if not _stream_node(p)]
        mode = file_mode()
        try:
            if self.own_dir is not None and files:
                self.own_dir.mkdir(parents=True, exist_ok=True)
            for path, data in files:
                parent = path.parent if str(path.parent) else Path(".")
                fd, tmp = tempfile.mkstemp(prefix=f".{path.name}.", suffix=".tmp", dir=parent)
                written.append((path, tmp))
                with os.fdopen(fd, "wb") as f:
                    os.fchmod(f.fileno(), mode)
                    f.write(data)
            for path, data in streams:
                with open(path, "wb") as f:
                    f.write(data)
            for path, tmp in written:
                os.replace(tmp, path)
        except OSError as e:
            for _, tmp in written:
                try:
                    os.unlink(tmp)
                except OSError:
                    pass
            raise HostError(f"{e.filename or 'output'}: {e.strerror or e}") from None
        done = [p for p, _ in self._pending]
        self._pending.clear()
        return done
