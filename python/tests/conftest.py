"""Where the module's tests find the build's files: the environment that python/tests/
CMakeLists.txt sets, or nothing (those tests are then skipped)."""

import glob
import os
import re

import pytest


def corpus_documents():
    """(name, path) of every corpus document of the build."""
    listing = os.environ.get("QELSC_TEST_CORPUS", "")
    if not os.path.exists(listing):
        return []
    with open(listing, encoding="utf-8") as f:
        return re.findall(r'\{"([^"]+)", "([^"]+)"\}', f.read())


def producers_files(pattern):
    directory = os.environ.get("QELSC_TEST_PRODUCERS", "")
    return sorted(glob.glob(os.path.join(directory, pattern))) if directory else []


def read(path):
    with open(path, "rb") as f:
        return f.read()


def needs(paths, what):
    """A parametrize list, or one skipped case when the build made none of the files."""
    if paths:
        return paths
    return [pytest.param(None, marks=pytest.mark.skip(reason=f"the build made no {what}"))]
