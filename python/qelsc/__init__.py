"""UBJSON for Python through the qelsc library, with py-ubjson's interface.

    import qelsc as ubjson      # instead of: import ubjson

loadb/load read a document, dumpb/dump write one, iterload reads a stream of top-level values
as they arrive. Reading is limited for input from outside (max_depth, max_items, max_length,
max_string; 0 for none) with the defaults of the qelsc programs, and accepts 64-bit lengths
(XGBoost's model files). python/README.md tells the whole story.
"""

from ._qelsc import DecoderException, EncoderException, StreamDecoder, dumpb, loadb

__all__ = ["loadb", "load", "dumpb", "dump", "iterload", "DecoderException", "EncoderException",
           "StreamDecoder"]

# Bytes asked of a file for each chunk that iterload feeds the parser.
_CHUNK = 65536


def load(fp, **options):
    """The first UBJSON value of a binary file (read to its end); loadb's keyword arguments."""
    return loadb(fp.read(), **options)


def dump(obj, fp, **options):
    """Writes the UBJSON encoding of obj to a binary file; dumpb's keyword arguments."""
    fp.write(dumpb(obj, **options))


def iterload(fp, **options):
    """Yields each top-level value of a UBJSON stream as soon as its last byte has been read.

    fp is a binary file, socket file or pipe; chunks are taken with read1 where the file has it,
    so a value is yielded without waiting for more input. The keyword arguments are loadb's,
    the limits counting per top-level value. A stream that ends inside a value, or bytes that
    are no UBJSON, raise DecoderException after the values before them have been yielded;
    position counts from the start of the stream.
    """
    decoder = StreamDecoder(**options)
    read = getattr(fp, "read1", None) or fp.read
    while True:
        chunk = read(_CHUNK)
        if not chunk:
            break
        yield from decoder.feed(chunk)
    yield from decoder.finish()
