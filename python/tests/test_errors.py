"""Refused input and objects: the exception, its message and position; the limits."""

import pytest

import qelsc

REFUSED = [
    ("empty input", b"", "Insufficient input", 0),
    ("cut inside a value", b"[U\x01", "Unexpected end of input inside a value", 3),
    ("unknown marker", b"[U\x01\x01]", "unknown marker", 3),
    ("negative length", b"Si\xff", "negative", 2),
    ("no-op as a member's value", b"{U\x01aN}", "No-op", None),
    ("invalid UTF-8", b"SU\x02\xc3\x28", "utf8", None),
    ("invalid number text", b"HU\x03abc", "", 5),
]


@pytest.mark.parametrize("data, message, position", [c[1:] for c in REFUSED],
                         ids=[c[0] for c in REFUSED])
def test_decoder_exception(data, message, position):
    with pytest.raises(qelsc.DecoderException, match=message) as raised:
        qelsc.loadb(data)
    assert isinstance(raised.value, ValueError)
    assert raised.value.position == position


NESTED = b"[" * 5 + b"]" * 5
NULLS = b"[$Z#l\x7f\xff\xff\xff"  # 2^31 - 1 nulls in eight bytes
LIMITS = [
    ("max_depth", {"max_depth": 4}, NESTED, 4),
    ("max_length", {"max_length": 2}, b"[ZZZ]", 3),
    ("max_string", {"max_string": 2}, b"SU\x03abc", 2),
    ("max_items", {"max_items": 3}, b"[[Z][ZZ]]", 5),
    ("default max_length against typed nulls", {}, NULLS, 8),
]


@pytest.mark.parametrize("limits, data, position", [c[1:] for c in LIMITS],
                         ids=[c[0] for c in LIMITS])
def test_limits_refuse(limits, data, position):
    with pytest.raises(qelsc.DecoderException) as raised:
        qelsc.loadb(data, **limits)
    assert raised.value.position == position


def test_zero_is_no_limit():
    assert qelsc.loadb(NESTED, max_depth=0) == [[[[[]]]]]
    assert len(qelsc.loadb(b"[$Z#l\x00\x00\x04\x00", max_length=0, max_items=0)) == 1024


@pytest.mark.parametrize("keywords", [{"max_depth": -1}, {"max_items": 2**32},
                                      {"numbers": "tuple"}])
def test_bad_arguments(keywords):
    with pytest.raises((ValueError, OverflowError)):
        qelsc.loadb(b"Z", **keywords)


def test_nesting_beyond_the_conversion_depth_is_a_recursion_error():
    depth = 20000
    with pytest.raises(RecursionError):
        qelsc.loadb(b"[" * depth + b"]" * depth, max_depth=0)
    nested = []
    for _ in range(depth):
        nested = [nested]
    with pytest.raises(RecursionError):
        qelsc.dumpb(nested)
    circular = []
    circular.append(circular)
    with pytest.raises(RecursionError):
        qelsc.dumpb(circular)


@pytest.mark.parametrize("value, message", [({1: 2}, "keys can only be strings"),
                                            (object(), "Cannot encode item of type object"),
                                            ([1, {"a": {2.5}}], "type set")])
def test_encoder_exception(value, message):
    with pytest.raises(qelsc.EncoderException, match=message) as raised:
        qelsc.dumpb(value)
    assert isinstance(raised.value, TypeError)
