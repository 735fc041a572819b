"""The Python types of every UBJSON type, what dumpb makes of Python's, and the numbers
options."""

import array
import decimal
import math

import pytest
import ubjson

import qelsc

DECODED = [
    ("null", b"Z", None),
    ("true and false", b"[TF]", [True, False]),
    ("integers of every width", b"[i\xffU\xffI\x01\x00l\x00\x01\x00\x00L\x00\x00\x00\x01\x00\x00\x00\x00]",
     [-1, 255, 256, 65536, 2**32]),
    ("float32 widened exactly", b"d\x3f\xc0\x00\x00", 1.5),
    ("float64", b"D\x40\x09\x21\xfb\x54\x44\x2d\x18", math.pi),
    ("high-precision number as Decimal", b"HU\x0412.5", decimal.Decimal("12.5")),
    ("char as a one-character str", b"CA", "A"),
    ("string", b"SU\x03\xe2\x82\xac", "\u20ac"),
    ("no-ops between items are skipped", b"[NZNZ]", [None, None]),
    ("typed uint8 array as bytes", b"[$U#U\x03abc", b"abc"),
    ("typed int8 array as a list", b"[$i#U\x02\xff\x01", [-1, 1]),
    ("64-bit lengths (XGBoost)", b"{L\x00\x00\x00\x00\x00\x00\x00\x01aSL\x00\x00\x00\x00\x00\x00\x00\x01b}",
     {"a": "b"}),
    ("typed array of nulls", b"[$Z#U\x03", [None, None, None]),
]


@pytest.mark.parametrize("data, expected", [c[1:] for c in DECODED], ids=[c[0] for c in DECODED])
def test_loadb_gives_py_ubjsons_types(data, expected):
    got = qelsc.loadb(data)
    assert type(got) is type(expected) and got == expected


def test_hooks_and_no_bytes():
    data = qelsc.dumpb({"b": 1, "a": {"c": bytes([1, 2, 3])}})
    assert qelsc.loadb(data, no_bytes=True) == {"a": {"c": [1, 2, 3]}, "b": 1}
    assert qelsc.loadb(data, object_hook=len) == 2
    pairs = qelsc.loadb(data, object_pairs_hook=tuple)
    assert pairs == (("a", (("c", b"\x01\x02\x03"),)), ("b", 1))


@pytest.mark.parametrize("code, numbers", [("b", [-3, 0, 3]), ("h", [-300, 0, 300]),
                                           ("i", [-70000, 0, 70000]), ("q", [-2**40, 0, 2**40]),
                                           ("f", [0.5, -1.5, 2.0]), ("d", [math.pi, 0.1, -1e300])])
def test_numbers_round_trip_as_array_and_numpy(code, numbers):
    data = qelsc.dumpb(array.array(code, numbers))
    assert data[:2] == b"[$"
    assert qelsc.loadb(data) == numbers
    got = qelsc.loadb(data, numbers="array")
    assert isinstance(got, array.array) and got.tolist() == numbers
    numpy = pytest.importorskip("numpy")
    got = qelsc.loadb(data, numbers="numpy")
    assert isinstance(got, numpy.ndarray) and got.tolist() == numbers and got.flags.writeable
    assert qelsc.dumpb(numpy.array(numbers, dtype=got.dtype)) == data


def test_uint8_arrays_follow_numbers_only_with_no_bytes():
    data = qelsc.dumpb(b"\x00\x80\xff")
    assert qelsc.loadb(data, numbers="array") == b"\x00\x80\xff"
    assert qelsc.loadb(data, numbers="array", no_bytes=True) == array.array("B", [0, 128, 255])


DUMPED = [
    ("big integers as high-precision numbers", 2**64, b"HU\x1418446744073709551616"),
    ("Decimal as a high-precision number", decimal.Decimal("-1.25E+3"), b"HU\x08-1.25E+3"),
    ("NaN as null, as py-ubjson", float("nan"), b"Z"),
    ("infinite Decimal as null", decimal.Decimal("-Infinity"), b"Z"),
    ("bytes as a typed uint8 array", b"xyz", b"[$U#U\x03xyz"),
    ("tuple as an array", (True, None), b"[TZ]"),
    ("members in key order", {"b": 1, "a": 2}, b"{U\x01aU\x02U\x01bU\x01}"),
]


@pytest.mark.parametrize("value, expected", [c[1:] for c in DUMPED], ids=[c[0] for c in DUMPED])
def test_dumpb_forms(value, expected):
    assert qelsc.dumpb(value) == expected


def test_dumpb_reads_back_in_py_ubjson():
    value = {"int": [-(2**63), 2**63 - 1, 0], "float": [0.1, -0.0, 1e300], "text": "h\u00e9llo",
             "big": decimal.Decimal("1e400"), "bytes": b"\x00" * 5, "deep": [[[{"x": None}]]]}
    assert ubjson.loadb(qelsc.dumpb(value)) == value
    assert qelsc.loadb(qelsc.dumpb(value)) == value


def test_py_ubjsons_switches_are_taken():
    value = {"b": [1.5, 2], "a": None}
    assert qelsc.dumpb(value, container_count=True, no_float32=False, sort_keys=False) == \
        qelsc.dumpb(value)
    assert qelsc.loadb(qelsc.dumpb(value), intern_object_keys=True) == value


def test_default_converts_what_nothing_else_takes():
    assert qelsc.dumpb({1, 2}, default=sorted) == qelsc.dumpb([1, 2])
    numpy = pytest.importorskip("numpy")
    assert qelsc.loadb(qelsc.dumpb([numpy.int64(5), numpy.float32(0.5)])) == [5, 0.5]


def test_default_may_change_the_list_being_encoded():
    items = [1, {1, 2}, 3, 4]

    def shrink(value):
        del items[1:]
        return sorted(value)

    assert qelsc.loadb(qelsc.dumpb(items, default=shrink), no_bytes=True) == [1, [1, 2]]
