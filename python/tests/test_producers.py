"""Other producers' files read by qelsc and by py-ubjson must give the same Python values, and
qelsc's encoding of every corpus document must read back in py-ubjson as the document.

no_bytes=True on both sides: qelsc decides bytes from the array's items, so an untyped array
of small integers comes back as bytes where py-ubjson gives a list (python/README.md)."""

import json
import math
import os

import pytest
import ubjson

import qelsc
from conftest import corpus_documents, needs, producers_files, read


def same(a, b):
    """Equality with NaN equal to NaN and the types kept apart (True is not 1)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


@pytest.mark.parametrize("path", needs(producers_files("*.ubj"), "producers' files"),
                         ids=os.path.basename)
def test_loadb_gives_py_ubjsons_values(path):
    data = read(path)
    assert same(qelsc.loadb(data, no_bytes=True), ubjson.loadb(data, no_bytes=True))


@pytest.mark.parametrize("path", needs(producers_files("xgboost_*.ubj"), "XGBoost models"),
                         ids=os.path.basename)
def test_xgboost_models_match_their_json_save(path):
    model = qelsc.loadb(read(path), no_bytes=True)
    with open(path[:-4] + ".json", encoding="utf-8") as f:
        saved = json.load(f)
    # XGBoost keeps floats as float32; its JSON save prints them shortest.
    def close(a, b):
        if isinstance(a, float) or isinstance(b, float):
            return math.isclose(a, b, rel_tol=1e-6, abs_tol=1e-30)
        if isinstance(a, list):
            return len(a) == len(b) and all(close(x, y) for x, y in zip(a, b))
        if isinstance(a, dict):
            return a.keys() == b.keys() and all(close(a[k], b[k]) for k in a)
        return a == b
    assert close(model, saved)


@pytest.mark.parametrize("document", needs(corpus_documents(), "corpus documents"),
                         ids=lambda d: d[0] if d else "none")
def test_dumpb_reads_back_in_py_ubjson(document):
    with open(document[1], encoding="utf-8") as f:
        value = json.load(f)
    encoded = qelsc.dumpb(value)
    assert same(ubjson.loadb(encoded, no_bytes=True), value)
    assert same(qelsc.loadb(encoded, no_bytes=True), value)
