"""Reading the task's inputs and writing its outputs.

Inputs are read whole. Every output goes to a temporary file beside its
final name and is renamed over it at the end, so a run that fails leaves
no partial file behind. An existing output is replaced only with --force.
Outputs get the mode an ordinary new file gets under the process's umask.
"""

from __future__ import annotations

import os
import tempfile
from pathlib import Path

from .errors import HostError

MARKDOWN_SUFFIXES = (".md", ".markdown")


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
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise HostError(f"{path}: {e.strerror or e}") from None


def read_text(path: str) -> str:
    data = read_bytes(path)
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError:
        raise HostError(f"{path}: Markdown input is not valid UTF-8") from None


def read_side(path: str, fmt: str | None) -> bytes | str:
    """A diff or compare side: Markdown as text, anything else as Word bytes."""
    if fmt == "md" or (fmt is None and is_markdown_path(path)):
        return read_text(path)
    return read_bytes(path)


class Outputs:
    """The files one task writes, committed together once the work is done."""

    def __init__(self, force: bool) -> None:
        self.force = force
        self._pending: list[tuple[Path, bytes]] = []

    def check(self, path: str | Path) -> Path:
        """Refuses an existing output up front, before any engine work."""
        p = Path(path)
        if p.exists() and not self.force:
            raise HostError(f"{p} already exists (use --force to overwrite)")
        if p.is_dir():
            raise HostError(f"{p} is a directory")
        return p

    def add(self, path: str | Path, data: bytes | str) -> Path:
        p = self.check(path)
        if isinstance(data, str):
            data = data.encode("utf-8")
        self._pending.append((p, data))
        return p

    def commit(self) -> list[Path]:
        """Writes every output through a temporary file; nothing stays on failure."""
        written: list[tuple[Path, str]] = []
        mode = file_mode()
        try:
            for path, data in self._pending:
                parent = path.parent if str(path.parent) else Path(".")
                parent.mkdir(parents=True, exist_ok=True)
                fd, tmp = tempfile.mkstemp(prefix=f".{path.name}.", suffix=".tmp", dir=parent)
                written.append((path, tmp))
                with os.fdopen(fd, "wb") as f:
                    os.fchmod(f.fileno(), mode)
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
