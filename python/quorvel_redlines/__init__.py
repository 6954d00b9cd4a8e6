"""quorvel-redlines: compare, redline, accept and reject Word documents."""

from __future__ import annotations

import json as _json
from typing import Any

from . import _native
from ._native import QuorvelError, __version__


class EditPlanError(Exception):
    """An edit plan the engine refused, with the outcome of every operation.

    `_native.edit_json` and `_native.preview_json` return a refusal as data;
    this exception carries it: `code`, `operation` (or None), `message` and
    `outcomes` (the per-operation outcomes recorded up to the refusal).
    """

    def __init__(self, code: str, message: str, operation: str | None = None,
                 outcomes: list[dict[str, Any]] | None = None) -> None:
        super().__init__(f"{code}: {message}" if code else message)
        self.code = code
        self.operation = operation
        self.message = message
        self.outcomes = outcomes or []

    @classmethod
    def from_json(cls, text: str) -> "EditPlanError":
        data = _json.loads(text)
        return cls(str(data.get("code", "")), str(data.get("message", "")), data.get("operation"),
                   list(data.get("outcomes", [])))


__all__ = ["EditPlanError", "QuorvelError", "__version__", "_native"]
