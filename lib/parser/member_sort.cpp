// Sorting waiting members by their sort keys (member_sort.hpp). Few members are sorted by
// insertion; more go into buckets, in place, by the first byte of their prefixes, and each
// bucket by the next byte, until a bucket is small, which is then sorted by insertion (or,
// when large because its keys share all eight bytes of their prefixes, by comparison). A
// comparison sort of n keys takes about n log n unpredictable branches; the buckets take a few
// steps per key.

#include "parser/member_sort.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/dict_list.hpp"

namespace qels::internal {
namespace {

// Up to this many keys (of a bucket, or in all), insertion; up to kBucketsFrom, a comparison
// sort, which costs less than a round of buckets for a few dozen keys; more go into buckets.
constexpr std::uint32_t kInsertionUpTo = 16;
constexpr std::uint32_t kBucketsFrom = 64;

// Whether `a` sorts before `b`: key order (compare_keys), then position.
struct key_order {
  qels_glue_dict_list_item *const *members;

  bool operator()(const member_sort_key &a, const member_sort_key &b) const noexcept {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    // Equal prefixes: a key all within its eight bytes is the start of the other key, shorter
    // or as long; only two longer keys need their further bytes.
    if (a.key_length <= 8 || b.key_length <= 8) {
      if (a.key_length != b.key_length) return a.key_length < b.key_length;
    } else if (const int order = compare_keys(a.key_length - 8, members[a.position]->key + 8,
                                              b.key_length - 8, members[b.position]->key + 8);
               order != 0) {
      return order < 0;
    }
    return a.position < b.position;
  }
};

void insertion_sort(member_sort_key *keys, std::uint32_t count, key_order before) noexcept {
  for (std::uint32_t i = 1; i < count; ++i) {
    const member_sort_key key = keys[i];
    std::uint32_t j = i;
    for (; j > 0 && before(key, keys[j - 1]); --j) keys[j] = keys[j - 1];
    keys[j] = key;
  }
}

void comparison_sort(member_sort_key *keys, std::uint32_t count, key_order before) noexcept {
  if (count <= kInsertionUpTo)
    insertion_sort(keys, count, before);
  else
    std::sort(keys, keys + count, before);
}

// The byte of a prefix at `depth` (0: the key's first byte).
unsigned prefix_byte(std::uint64_t prefix, unsigned depth) noexcept {
  return static_cast<unsigned>(prefix >> (56 - 8 * depth)) & 0xff;
}

// Sorts keys whose prefixes agree before byte `depth` by the rest of their prefixes, a byte
// at a time from the first: the keys are moved into buckets in place, and each bucket sorted
// in turn; a bucket of few keys, or of keys whose prefixes all agree, goes to the comparison
// sort. The buckets need not keep the order their keys had: every key ends in a bucket that
// the comparison sort orders, positions and all.
void radix_sort(member_sort_key *keys, std::uint32_t count, unsigned depth,
                key_order before) noexcept {
  for (; depth < 8; ++depth) {
    if (count < kBucketsFrom) break;
    // The bytes at this depth lie between `low` and `high`: the buckets' loops go over that
    // range alone (ten digits, say, or some letters), not over every byte value.
    unsigned low = 255;
    unsigned high = 0;
    std::uint32_t counts[256];
    std::memset(counts, 0, sizeof counts);
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned byte = prefix_byte(keys[i].prefix, depth);
      ++counts[byte];
      low = byte < low ? byte : low;
      high = byte > high ? byte : high;
    }
    // One bucket holding them all needs no pass.
    if (low == high) continue;
    std::uint32_t next[256];  // the first place of each bucket not yet filled
    std::uint32_t ends[256];
    std::uint32_t start = 0;
    for (unsigned value = low; value <= high; ++value) {
      next[value] = start;
      start += counts[value];
      ends[value] = start;
    }
    // Each key in a place not yet filled goes to the next free place of its bucket, and the
    // key found there takes its turn, until one belongs where the first one was.
    for (unsigned value = low; value <= high; ++value) {
      while (next[value] < ends[value]) {
        member_sort_key key = keys[next[value]];
        for (unsigned own = prefix_byte(key.prefix, depth); own != value;
             own = prefix_byte(key.prefix, depth))
          std::swap(key, keys[next[own]++]);
        keys[next[value]++] = key;
      }
    }
    for (unsigned value = low, first = 0; value <= high; first = ends[value], ++value) {
      if (counts[value] > 1) radix_sort(keys + first, counts[value], depth + 1, before);
    }
    return;
  }
  comparison_sort(keys, count, before);
}

}  // namespace

member_sort_key sort_key_of(const qels_glue_dict_list_item *member,
                            std::uint32_t position) noexcept {
  return member_sort_key{key_prefix(member->key_length, member->key), member->key_length, position};
}

bool same_member_key(const member_sort_key &a, const member_sort_key &b,
                     qels_glue_dict_list_item *const *members) noexcept {
  if (a.prefix != b.prefix || a.key_length != b.key_length) return false;
  return a.key_length <= 8 || std::memcmp(members[a.position]->key + 8,
                                          members[b.position]->key + 8, a.key_length - 8) == 0;
}

void sort_member_keys(member_sort_key *keys, std::uint32_t count,
                      qels_glue_dict_list_item *const *members) noexcept {
  radix_sort(keys, count, 0, key_order{members});
}

}  // namespace qels::internal
