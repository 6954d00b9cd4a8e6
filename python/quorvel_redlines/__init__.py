"""quorvel-redlines: compare, redline, accept and reject Word documents."""

from . import _native
from ._native import QuorvelError, __version__

__all__ = ["QuorvelError", "__version__", "_native"]
