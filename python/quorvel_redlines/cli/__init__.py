"""The quorvel command: parse the command line with the engine, run the task.

The engine's parser owns the grammar, the help texts and the usage errors;
this host reads the files, calls the module functions and writes the results.
"""

from __future__ import annotations

import json
import os
import sys
from typing import Sequence

from .. import EditPlanError, QuorvelError, _native
from .errors import ERROR, REFUSED, TIMEOUT, USAGE, HostError
from .files import begin_run
from .progress import Progress
from .tasks import RUNNERS

PROGRAM = "quorvel"

# Every task but those no module function runs (debug, self-update).
SUPPORTED = list(RUNNERS)

# The other words of the grammar that name a task.
TASK_ALIASES = ("redline", "text")

# The tasks of the grammar this command does not run, each with the one line that refuses it.
NOT_RUN = {
    "debug": "the debug task is not run by this command; `quorvel validate FILE` checks a package and "
             "`quorvel inspect FILE` shows what it holds",
    "self-update": "the self-update task is not run by this command; upgrade the package with pip instead",
}


def _emit(stream: str, text: str) -> None:
    target = sys.stdout if stream == "stdout" else sys.stderr
    target.write(text)
    target.flush()


def _fail(message: str, code: int) -> int:
    sys.stdout.flush()
    sys.stderr.write(f"error: {message}\n")
    sys.stderr.flush()
    return code


def _unknown_first_word(argv: list[str]) -> bool:
    """Whether a line of several words starts with a word that names no task and, having no extension and
    naming nothing on disk, no file either: `quorvel frobnicate a.docx`."""
    if len(argv) < 2:
        return False
    first = argv[0]
    if first in SUPPORTED or first in TASK_ALIASES or first in NOT_RUN or first.startswith("-"):
        return False
    if os.path.lexists(first):
        return False
    return "." not in os.path.basename(first).lstrip(".")


def run(argv: Sequence[str]) -> int:
    """Runs one command line (without the program name); returns the exit code."""
    argv = list(argv)
    for arg in argv:
        try:
            arg.encode("utf-8")
        except UnicodeEncodeError:
            return _fail("invalid UTF-8 was detected in one or more arguments", USAGE)
    # A task word can only come first: the top-level options and the tasks exclude each other.
    if argv and argv[0] in NOT_RUN:
        return _fail(NOT_RUN[argv[0]], USAGE)
    # A first word that names no task and no file is not a task, whatever follows; the parser words
    # the refusal as it words the one-word line.
    line = argv[:1] if _unknown_first_word(argv) else argv
    parsed = json.loads(_native.parse_cli_json(line, PROGRAM, SUPPORTED))
    if "stream" in parsed:
        _emit(parsed["stream"], parsed["text"])
        return int(parsed["exit_code"])
    command, args = parsed["command"], parsed["args"]
    runner = RUNNERS.get(command)
    if runner is None:
        return _fail(f"the {command} task is not run by this host", ERROR)
    begin_run(args)
    quiet = bool(args.get("quiet"))
    timeout = args.get("timeout") if command == "convert" else None
    progress = Progress(quiet=quiet, timeout=timeout)
    try:
        return runner(args, progress)
    except EditPlanError as e:
        lines = [f"{e.code}: {e.message}" if e.code else e.message]
        for outcome in e.outcomes:
            lines.append(json.dumps(outcome, ensure_ascii=False, separators=(",", ":")))
        return _fail("\n".join(lines), REFUSED)
    except HostError as e:
        return _fail(e.message, e.exit_code)
    except QuorvelError as e:
        return _fail(str(e), ERROR)
    except BrokenPipeError:
        # The reader went away (`quorvel changes x.docx | head`): stop quietly.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return ERROR
    except MemoryError:
        return _fail("out of memory", ERROR)
    except KeyboardInterrupt:
        return _fail("interrupted", 130)
    except Exception as e:  # anything unexpected: one line, no traceback
        return _fail(f"unexpected {type(e).__name__}: {e}", ERROR)


def main(argv: Sequence[str] | None = None) -> int:
    """Console entry point of `quorvel`."""
    code = run(sys.argv[1:] if argv is None else argv)
    sys.stdout.flush()
    sys.stderr.flush()
    if code == TIMEOUT:
        # The engine call cannot be stopped; leave without waiting for it.
        os._exit(TIMEOUT)
    return code
