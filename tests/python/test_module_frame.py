import inspect

import pytest

from quorvel_redlines import _native


def test_module_identity():
    assert _native.__version__ == "0.12.0"
    err = _native.QuorvelError
    assert err.__module__ == "quorvel_redlines"
    assert err.__qualname__ == "QuorvelError"
    assert err.__mro__[1] is Exception
    assert err.__doc__ == "Raised when the quorvel-redlines engine cannot process a document."


def test_compare_documents_signature():
    assert str(inspect.signature(_native.compare_documents)) == (
        "(original, modified, author='quorvel', date=None, *, input_limits=None)"
    )


def test_source_sha256():
    assert _native.source_sha256(b"") == (
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
    )
    assert _native.source_sha256(b"abc") == (
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
    )
    with pytest.raises(TypeError):
        _native.source_sha256("abc")
