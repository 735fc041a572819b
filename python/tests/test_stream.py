"""iterload on a stream cut anywhere: every value as soon as its last byte is read."""

import io

import pytest

import qelsc

VALUES = [None, {"a": [1, 2.5, "x"]}, "text", [b"\x01\x02\x03"], 7, {}, [[]]]
STREAM = b"N".join(qelsc.dumpb(v) for v in VALUES)  # no-ops between values are keep-alives


class Pieces(io.RawIOBase):
    """A pipe that hands out at most `size` bytes per read, and records how far it got."""

    def __init__(self, data, size):
        self.data, self.size, self.offset = data, size, 0

    def readable(self):
        return True

    def read1(self, _=-1):
        piece = self.data[self.offset:self.offset + self.size]
        self.offset += len(piece)
        return piece

    read = read1


@pytest.mark.parametrize("size", [1, 2, 3, 7, 64, len(STREAM)])
def test_every_chunking_gives_every_value(size):
    assert list(qelsc.iterload(Pieces(STREAM, size))) == VALUES


def test_a_value_comes_as_soon_as_its_last_byte():
    source = Pieces(STREAM, 1)
    ends = []
    for _ in qelsc.iterload(source):
        ends.append(source.offset)
    first = len(qelsc.dumpb(VALUES[0]))
    assert ends[0] == first


def test_cut_anywhere_yields_the_complete_values_then_fails():
    for cut in range(len(STREAM)):
        head = STREAM[:cut]
        complete = []
        decoder = qelsc.StreamDecoder()
        try:
            for value in qelsc.iterload(io.BytesIO(head)):
                complete.append(value)
            ended_between_values = True
        except qelsc.DecoderException as error:
            ended_between_values = False
            assert error.position == cut
        assert complete == VALUES[:len(complete)]
        if ended_between_values:
            assert decoder.feed(head) + decoder.finish() == complete


def test_error_after_values_and_limits_per_value():
    with pytest.raises(qelsc.DecoderException) as raised:
        for _ in qelsc.iterload(io.BytesIO(b"ZT\x01")):
            pass
    assert raised.value.position == 2
    assert list(qelsc.iterload(io.BytesIO(b"[ZZ][ZZ]"), max_items=2)) == [[None, None]] * 2
    decoder = qelsc.StreamDecoder(max_depth=1)
    with pytest.raises(qelsc.DecoderException):
        decoder.feed(b"[[]]")
    with pytest.raises(ValueError):
        decoder.feed(b"Z")


def test_a_hook_cannot_feed_the_decoder_that_calls_it():
    decoder = None

    def hook(members):
        decoder.feed(b"Z")
        return members

    decoder = qelsc.StreamDecoder(object_hook=hook)
    with pytest.raises(RuntimeError, match="in use"):
        decoder.feed(qelsc.dumpb({"a": 1}))
    assert decoder.feed(b"T") == [True]
