"""How a task run ends when it cannot finish."""

from __future__ import annotations

# Exit codes of the quorvel command.
OK = 0
ERROR = 1
USAGE = 2
FINDINGS = 2
REFUSED = 3
SUBSTITUTED = 4
PAGES_DIFFER = 5
TIMEOUT = 124


class HostError(Exception):
    """A failure the host reports as one "error: …" line with its exit code."""

    def __init__(self, message: str, exit_code: int = ERROR) -> None:
        super().__init__(message)
        self.message = message
        self.exit_code = exit_code


def usage(message: str) -> HostError:
    return HostError(message, USAGE)


def not_carried(option: str) -> HostError:
    return HostError(f"{option} is not supported by this build", ERROR)
