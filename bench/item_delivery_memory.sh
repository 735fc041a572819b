#!/usr/bin/env bash
# What item delivery holds: bench/item_delivery_memory.sh BUILD_DIR
#
# Generates top-level arrays of records of 220 bytes each and prints one `e2e` record
# (the format of bench/README.md) per run:
#   - qels2js on an array of 1.8 million records (396 MB) and on one of 9.1 million (2 GB; left
#     out with ITEM_DELIVERY_LARGE=0), output to /dev/null: its peak resident memory, which
#     item by item stays that of the largest record, not of the array;
#   - the library alone (BUILD_DIR/qelsc_item_delivery, the guide's example: item_depth 1, 4 KiB
#     chunks, a counting allocator) on 10^6 records (220 MB): the most bytes the parser held,
#     in KiB, in the PEAK_KIB column.
# A run of bench/run with BENCH_RUNS below 3 (its smoke test) takes a thousandth of each size.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: bench/item_delivery_memory.sh BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
for needed in "$build/qels2js" "$build/qelsc_item_delivery" /usr/bin/time; do
  if [ ! -x "$needed" ]; then
    echo "bench/item_delivery_memory.sh: $needed is missing" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scale=1000
[ "${BENCH_RUNS:-7}" -lt 3 ] && scale=1

# An array of `count` records: a block of 1000 distinct ones, repeated, and the rest.
records() {
  python3 - "$1" "$2" <<'EOF'
import struct, sys

def text(value):
    data = value.encode()
    return b"U" + bytes([len(data)]) + data

def record(index):
    return (b"{" + text("id") + b"l" + struct.pack(">i", index) +
            text("name") + b"S" + text("customer number %07d" % index) +
            text("email") + b"S" + text("customer%07d@example.com" % index) +
            text("score") + b"D" + struct.pack(">d", index / 7.0) +
            text("active") + (b"T" if index % 3 else b"F") +
            text("segment") + b"S" + text("standard") +
            text("tags") + b"[" + b"S" + text("retail") + b"S" + text("north") + b"U" +
            bytes([index % 200]) + b"]" +
            text("address") + b"{" + text("city") + b"S" + text("Springfield") + text("zip") +
            b"S" + text("%05d" % (index % 100000)) + text("street") + b"S" +
            text("%d Main Street" % (index % 1000)) + b"}" + b"}")

count, path = int(sys.argv[1]), sys.argv[2]
block = b"".join(record(index) for index in range(1000))
with open(path, "wb") as out:
    out.write(b"[")
    for _ in range(count // 1000):
        out.write(block)
    out.write(b"".join(record(index) for index in range(count % 1000)))
    out.write(b"]")
EOF
}

# One e2e record: the label, seconds, peak KiB, input bytes, output bytes.
measure_qels2js() {
  local label=$1 input=$2
  /usr/bin/time -f "%e %M" -o "$work/time" "$build/qels2js" -o /dev/null "$input"
  read -r seconds peak < "$work/time"
  printf 'e2e\t%s\t%s\t%s\t%s\t0\n' "$label" "$seconds" "$peak" "$(stat -c %s "$input")"
}

records $((1800 * scale)) "$work/array.ubj"
measure_qels2js "qels2js item by item, $((1800 * scale)) records" "$work/array.ubj"

records $((1000 * scale)) "$work/library.ubj"
start=$(date +%s.%N)
held=$("$build/qelsc_item_delivery" "$work/library.ubj" | sed -n 's/^most bytes held at once: //p')
end=$(date +%s.%N)
printf 'e2e\t%s\t%.2f\t%s\t%s\t0\n' "library item_depth 1, $((1000 * scale)) records, 4 KiB chunks" \
  "$(echo "$end - $start" | bc)" "$((held / 1024))" "$(stat -c %s "$work/library.ubj")"
rm -f "$work/library.ubj"

if [ "${ITEM_DELIVERY_LARGE:-1}" != 0 ]; then
  rm -f "$work/array.ubj"
  records $((9100 * scale)) "$work/large.ubj"
  measure_qels2js "qels2js item by item, $((9100 * scale)) records" "$work/large.ubj"
fi
