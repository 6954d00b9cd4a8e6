"""The checks that the engine reads back what it writes and that validation
agrees with the reading calls, shared by the mutation fuzzer and the tests.

Each check takes a package's bytes and returns nothing when it holds, else a
line saying what broke."""
import json
import re

from quorvel_redlines import _native

CODE = re.compile(r"^([A-Z][A-Z0-9_]+): ")

# The calls that read a document, each on its bytes.
READERS = {
    "markdown": lambda d: _native.markdown(d),
    "inspect_json": lambda d: _native.inspect_json(d),
    "read_view": lambda d: _native.read_view(d, page_markers=False),
    "update_fields": lambda d: _native.update_fields(d),
    "audit_json": lambda d: _native.audit_json(d),
}

# The calls that write a document from one.
WRITERS = {
    "accept_revisions": lambda d: _native.accept_revisions(d),
    "reject_revisions": lambda d: _native.reject_revisions(d),
    "accept_changes": lambda d: _native.accept_changes(d, '{"ids": []}'),
    "reject_changes": lambda d: _native.reject_changes(d, '{"ids": []}'),
    "scrub_json": lambda d: _native.scrub_json(d, "{}"),
    "repair_json": lambda d: _native.repair_json(d),
    "append_json": lambda d: _native.append_json(d, d, "{}"),
}


def code_of(error):
    m = CODE.match(str(error))
    return m.group(1) if m else None


def packages(value):
    if isinstance(value, bytes) and value.startswith(b"PK"):
        yield value
    elif isinstance(value, (tuple, list)):
        for v in value:
            yield from packages(v)


def refusals(data, readers=READERS):
    """The code of each reading call that refuses the bytes."""
    out = {}
    for name, read in readers.items():
        try:
            read(data)
        except _native.QuorvelError as e:
            code = code_of(e)
            if code != "INPUT_LIMIT":  # budgets are the caller's, not the document's
                out[name] = code
        except MemoryError:
            pass
    return out


def validation_agrees(data, readers=READERS):
    """Whatever a reading call refuses, validation reports with its code."""
    refused = refusals(data, readers)
    if not refused:
        return None
    try:
        codes = {f["code"] for f in json.loads(_native.validate_json(data))}
    except _native.QuorvelError as e:
        if code_of(e) == "INPUT_LIMIT":  # validation's budgets are not every reader's
            return None
        codes = {code_of(e)}
    except MemoryError:
        return None
    missing = {name: code for name, code in refused.items() if code not in codes}
    if missing:
        return f"validate_json reports {sorted(codes)} where {missing} refuse"
    return None


def written_reads_back(data, writers=WRITERS, readers=READERS):
    """Every document a writing call writes, every reading call reads."""
    for name, write in writers.items():
        try:
            written = write(data)
        except (_native.QuorvelError, MemoryError):
            continue
        if name == "repair_json" and json.loads(written[1])["remaining"]:
            continue  # the repair says it could not mend everything
        for package in packages(written):
            for reader, code in refusals(package, readers).items():
                return f"{name} wrote what {reader} refuses ({code})"
    return None
