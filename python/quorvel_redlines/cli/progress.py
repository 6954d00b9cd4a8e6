"""Engine calls on a worker thread, with one status line on a terminal.

The module releases the interpreter lock while it works, so the main thread
stays free to show how long a call has run and to enforce --timeout.
"""

from __future__ import annotations

import sys
import threading
import time
from typing import Any, Callable

from .errors import TIMEOUT, HostError

SHOW_AFTER = 1.0  # seconds before the status line appears


class Progress:
    def __init__(self, quiet: bool = False, timeout: float | None = None) -> None:
        self.quiet = quiet
        self.deadline = None if timeout is None else time.monotonic() + timeout
        self.timeout = timeout
        self._shown = False

    def _status(self, text: str) -> None:
        sys.stderr.write("\r\x1b[K" + text)
        sys.stderr.flush()
        self._shown = True

    def _clear(self) -> None:
        if self._shown:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()
            self._shown = False

    def call(self, what: str, fn: Callable[..., Any], *args: Any, **kwargs: Any) -> Any:
        """Runs fn(*args, **kwargs) on a worker thread and returns its result."""
        box: dict[str, Any] = {}

        def work() -> None:
            try:
                box["value"] = fn(*args, **kwargs)
            except BaseException as e:  # handed back to the main thread
                box["error"] = e

        worker = threading.Thread(target=work, name="quorvel-engine", daemon=True)
        start = time.monotonic()
        worker.start()
        show = not self.quiet and sys.stderr.isatty()
        try:
            while True:
                wait = 0.1
                if self.deadline is not None:
                    wait = max(0.0, min(wait, self.deadline - time.monotonic()))
                worker.join(wait)
                if not worker.is_alive():
                    break
                now = time.monotonic()
                if self.deadline is not None and now >= self.deadline:
                    raise HostError(f"timed out after {self.timeout:g} s", TIMEOUT)
                if show and now - start >= SHOW_AFTER:
                    self._status(f"{what} {now - start:.0f}s")
        finally:
            self._clear()
        if "error" in box:
            raise box["error"]
        return box.get("value")
