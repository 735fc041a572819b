"""Reference counts and memory over many calls, and the module when Python's allocator fails."""

import gc
import os
import subprocess
import sys
import tracemalloc

import pytest

import qelsc

DOCUMENT = {"name": "x" * 40, "values": [1, 2.5, None, True, "s"], "bytes": b"abc",
            "nested": [{"k": i} for i in range(5)]}
DATA = qelsc.dumpb(DOCUMENT)


def test_no_leak_over_many_calls():
    hook = lambda d: d  # noqa: E731
    before = (sys.getrefcount(DATA), sys.getrefcount(hook), sys.getrefcount(DOCUMENT))
    def calls():
        for _ in range(100000):
            qelsc.loadb(DATA, object_hook=hook)
            qelsc.dumpb(DOCUMENT)
    calls()  # warms up the module's caches
    gc.collect()
    tracemalloc.start()
    start = tracemalloc.get_traced_memory()[0]
    calls()
    for bad in [b"[U", b"SU\x02\xc3\x28"] * 1000:
        with pytest.raises(qelsc.DecoderException):
            qelsc.loadb(bad)
    gc.collect()
    grown = tracemalloc.get_traced_memory()[0] - start
    tracemalloc.stop()
    assert grown < 64 * 1024
    assert (sys.getrefcount(DATA), sys.getrefcount(hook), sys.getrefcount(DOCUMENT)) == before


FAILING_ALLOCATOR = r"""
import sys, _testcapi, qelsc
data = bytes.fromhex(sys.argv[1])
value = qelsc.loadb(data)
def stream():
    decoder = qelsc.StreamDecoder()
    return decoder.feed(data) + decoder.finish()
failures = []
for call in (lambda: qelsc.loadb(data), lambda: qelsc.dumpb(value), stream):
    for start in range(int(sys.argv[2])):
        _testcapi.set_nomemory(start, 0)
        try:
            call()
            failed = False
        except MemoryError:
            failed = True
        finally:
            _testcapi.remove_mem_hooks()
        failures.append(failed)
assert qelsc.loadb(data) == value
print(sum(failures))
"""


def test_failing_allocator_raises_memory_error():
    pytest.importorskip("_testcapi")
    done = subprocess.run([sys.executable, "-c", FAILING_ALLOCATOR, DATA.hex(), "150"],
                          capture_output=True, text=True, env=dict(os.environ), timeout=60)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) > 0
