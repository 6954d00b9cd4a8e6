"""Threads: the interpreter lock is released around engine work, and every
thread sees one QuorvelError type."""
import threading
import time

import pytest

from quorvel_redlines import _native

DOC = b"PK\x05\x06" + b"\0" * 18


def big_operations(target_bytes=12_000_000):
    group = '{"at":"p12","anchor":"the quick brown fox","content":"%s","delete":false,' \
            '"styles":["Heading1","Title","Quote"]}' % ("x" * 200)
    count = target_bytes // (len(group) + 1)
    return "[" + ",".join([group] * count) + "]"


def test_lock_is_released_while_a_call_reads_its_operations():
    # flag_plan reads its operation groups with the lock released; with a
    # large operations text that is real work. Meanwhile another thread keeps
    # calling capabilities_json: if the lock were held, that thread would
    # stall for the whole read.
    ops = big_operations()
    _native.capabilities_json()
    inside = threading.Event()
    done = threading.Event()
    span = {}

    def worker():
        inside.set()
        start = time.perf_counter()
        try:
            _native.flag_plan("edit", ops, DOC, author="me")
        except ValueError:
            pass  # the groups read, then the first one is refused
        finally:
            span["start"], span["end"] = start, time.perf_counter()
            done.set()

    stamps = []
    t = threading.Thread(target=worker)
    t.start()
    inside.wait()
    while not done.is_set():
        _native.capabilities_json()
        stamps.append(time.perf_counter())
    t.join()

    duration = span["end"] - span["start"]
    assert duration > 0.05, "the operations text was too small to measure"
    during = [s for s in stamps if span["start"] <= s <= span["end"]]
    # Calls kept completing all through the read: many of them, and no gap
    # anywhere near the length of the read.
    assert len(during) >= 20
    gaps = [b - a for a, b in zip(during, during[1:])]
    assert max(gaps) < duration / 2


def test_threads_get_the_same_error_type():
    barrier = threading.Barrier(8)
    seen = []
    lock = threading.Lock()

    def worker(i):
        barrier.wait()
        try:
            if i % 2:
                _native.accept_changes(DOC, "not json")
            else:
                _native.compare_documents(DOC, DOC)
        except Exception as e:  # noqa: BLE001 - the type is what is checked
            with lock:
                seen.append(type(e))

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(seen) == 8
    assert all(t is _native.QuorvelError for t in seen)


def test_concurrent_calls_of_released_functions_do_not_interfere():
    ops = big_operations(2_000_000)
    results = []
    lock = threading.Lock()

    def worker(verb):
        try:
            _native.flag_plan(verb, ops, DOC, author="me")
        except (ValueError, _native.QuorvelError) as e:
            with lock:
                results.append((verb, type(e), str(e)))

    threads = [threading.Thread(target=worker, args=(v,)) for v in ("edit", "Edit", "add", "ADD")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    by_verb = {v: (t, m) for v, t, m in results}
    assert by_verb["edit"] == (ValueError, "-p p12: --style: one paragraph style per operation")
    assert by_verb["add"] == (ValueError, "-p p12: --style: one paragraph style per operation")
    assert by_verb["Edit"] == (ValueError, 'unknown verb "Edit": edit or add')
    assert by_verb["ADD"] == (ValueError, 'unknown verb "ADD": edit or add')
