#!/usr/bin/python3
"""Converts a folder of UBJSON shards to JSON Lines in parallel with dask.bag.

    dask_convert.py IN_DIR OUT_DIR [--scheduler threads|processes|synchronous]

Every IN_DIR/*.ubj is a stream of top-level UBJSON values (one shard); each becomes
OUT_DIR/NAME.jsonl with one JSON text per value, in the stream's order. The shards are read
with qelsc.iterload under the default limits for untrusted input, so a broken or hostile shard
fails its own task with qelsc.DecoderException and never takes the worker's memory. Values that
JSON has no type for are written as JSON can: bytes as a list of numbers, Decimal as a number.
"""

import argparse
import decimal
import glob
import json
import os
import sys

import dask.bag

import qelsc


def to_json(value):
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    if isinstance(value, decimal.Decimal):
        return float(value) if value != value.to_integral_value() else int(value)
    raise TypeError(f"cannot write {type(value).__name__} as JSON")


def convert(shard, out_dir):
    """One shard to its JSON Lines file; returns the number of values written."""
    name = os.path.splitext(os.path.basename(shard))[0]
    target = os.path.join(out_dir, name + ".jsonl")
    count = 0
    with open(shard, "rb") as source, open(target + ".part", "w", encoding="utf-8") as out:
        for value in qelsc.iterload(source):
            out.write(json.dumps(value, default=to_json, ensure_ascii=False) + "\n")
            count += 1
    os.replace(target + ".part", target)
    return count


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("in_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--scheduler", default="threads",
                        choices=("threads", "processes", "synchronous"))
    arguments = parser.parse_args(argv)
    shards = sorted(glob.glob(os.path.join(arguments.in_dir, "*.ubj")))
    os.makedirs(arguments.out_dir, exist_ok=True)
    bag = dask.bag.from_sequence(shards, npartitions=max(1, len(shards)))
    counts = bag.map(convert, arguments.out_dir).compute(scheduler=arguments.scheduler)
    print(f"{len(shards)} shards, {sum(counts)} values")
    return 0


if __name__ == "__main__":
    sys.exit(main())
