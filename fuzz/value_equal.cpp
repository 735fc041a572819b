/*
 * Compares two value trees and measures how deep one nests, using a work list instead of
 * recursion. values_equal takes a pair off the list and hands it to step, which settles scalars at
 * once and, for containers, checks the lengths and queues the child pairs through push_items or
 * push_members. The first difference ends the comparison; an empty list means the trees are equal.
 * The trees are only read, and each function frees the iterators it opens.
 */
#include "value_equal.hpp"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qels_fuzz {
namespace {

using value_pair = std::pair<const qels_prmtv *, const qels_prmtv *>;

// Every type but QELS_TYPE_STR is read as a high-precision number, so callers must pass one of
// these two types. The length is fetched first because the copy needs a buffer of that size.
std::string text_of(const qels_prmtv *value, qels_prmtv_type type) {
  std::uint32_t length = 0;
  std::string text;
  if (type == QELS_TYPE_STR) {
    qels_prmtv_str_get_length(value, &length);
    text.resize(length);
    qels_prmtv_str_copy_text(value, text.data());
  } else {
    qels_prmtv_hpn_get_length(value, &length);
    text.resize(length);
    qels_prmtv_hpn_copy_text(value, text.data());
  }
  return text;
}

// With == a zero would equal a negative zero, and a NaN would differ from itself; comparing the
// bytes avoids both.
template <typename Number>
bool same_bits(Number left, Number right) {
  return std::memcmp(&left, &right, sizeof left) == 0;
}

// Both values must already have the given type: step checks that first, which is why the getters'
// results are not looked at here. Integers do not get this far.
bool scalars_equal(const qels_prmtv *left, const qels_prmtv *right, qels_prmtv_type type) {
  switch (type) {
    case QELS_TYPE_FLOAT32: {
      float a = 0, b = 0;
      qels_prmtv_float32_get(left, &a);
      qels_prmtv_float32_get(right, &b);
      return same_bits(a, b);
    }
    case QELS_TYPE_FLOAT64: {
      double a = 0, b = 0;
      qels_prmtv_float64_get(left, &a);
      qels_prmtv_float64_get(right, &b);
      return same_bits(a, b);
    }
    case QELS_TYPE_CHAR: {
      char a = 0, b = 0;
      qels_prmtv_char_get(left, &a);
      qels_prmtv_char_get(right, &b);
      return a == b;
    }
    case QELS_TYPE_STR:
    case QELS_TYPE_HPN:
      return text_of(left, type) == text_of(right, type);
    default:  // null, no-op, true, false: the type says it all
      return true;
  }
}

// Pairs up the items of two arrays of equal length on the work list.
void push_items(const qels_prmtv *left, const qels_prmtv *right, std::vector<value_pair> &work) {
  qels_array_iterator *a = nullptr;
  qels_array_iterator *b = nullptr;
  qels_prmtv_array_iterate(left, &a);
  qels_prmtv_array_iterate(right, &b);
  // When the first iterator ends, the second is not advanced. Surplus items on either side would
  // go unnoticed, so step compares the lengths beforehand.
  while (qels_array_iterator_next(a) == QELS_OK && qels_array_iterator_next(b) == QELS_OK) {
    qels_prmtv *x = nullptr;
    qels_prmtv *y = nullptr;
    qels_array_iterator_get(a, &x);
    qels_array_iterator_get(b, &y);
    // For [1, 2] and [1, 3] the list receives (1, 1) and (2, 3). The last pair is taken first,
    // which does not matter because all pairs must match.
    work.emplace_back(x, y);
  }
  qels_array_iterator_free(&a);
  qels_array_iterator_free(&b);
}

// The string is built with its explicit length, so a zero byte inside a key takes part in the
// comparison.
std::string key_of(qels_object_iterator *iterator) {
  std::uint32_t length = 0;
  qels_object_iterator_get_key_length(iterator, &length);
  std::string key(length, '\0');
  qels_object_iterator_copy_key(iterator, key.data());
  return key;
}

// Pairs up the members of two objects of equal length; false when a key differs.
bool push_members(const qels_prmtv *left, const qels_prmtv *right, std::vector<value_pair> &work) {
  qels_object_iterator *a = nullptr;
  qels_object_iterator *b = nullptr;
  qels_prmtv_object_iterate(left, &a);
  qels_prmtv_object_iterate(right, &b);
  bool same_keys = true;
  while (same_keys && qels_object_iterator_next(a) == QELS_OK &&
         qels_object_iterator_next(b) == QELS_OK) {
    // Members are matched by position, not looked up, so both objects must iterate their keys in
    // the same order. Keys a, b against a, c stop the loop at the second member.
    same_keys = key_of(a) == key_of(b);
    qels_prmtv *x = nullptr;
    qels_prmtv *y = nullptr;
    qels_object_iterator_get_value(a, &x);
    qels_object_iterator_get_value(b, &y);
    // The pair is queued even when the keys differ; that is harmless, as the false result makes
    // values_equal stop before using it.
    work.emplace_back(x, y);
  }
  // A key mismatch leaves the loop through its condition rather than by a return, so both
  // iterators are freed on every path.
  qels_object_iterator_free(&a);
  qels_object_iterator_free(&b);
  return same_keys;
}

// One step of the comparison: false when the two differ at this level.
bool step(const qels_prmtv *left, const qels_prmtv *right, std::vector<value_pair> &work) {
  qels_bool left_int = QELS_FALSE, right_int = QELS_FALSE;
  qels_prmtv_is_int(left, &left_int);
  qels_prmtv_is_int(right, &right_int);
  // Integers are handled before the type check, because an 8-bit 5 and a 16-bit 5 have different
  // types but must be equal. If only one side is an integer, the comparison relies on
  // qels_prmtv_int_get refusing the other.
  if (left_int == QELS_TRUE || right_int == QELS_TRUE) {
    std::int64_t a = 0, b = 0;
    return qels_prmtv_int_get(left, &a) == QELS_OK && qels_prmtv_int_get(right, &b) == QELS_OK &&
           a == b;
  }
  qels_prmtv_type type, other;
  // A type that cannot be read counts as a difference.
  if (qels_prmtv_get_type(left, &type) != QELS_OK ||
      qels_prmtv_get_type(right, &other) != QELS_OK || type != other)
    return false;
  std::uint32_t length = 0, other_length = 0;
  if (type == QELS_TYPE_ARRAY) {
    qels_prmtv_array_get_length(left, &length);
    qels_prmtv_array_get_length(right, &other_length);
    if (length != other_length) return false;
    push_items(left, right, work);
    return true;
  }
  if (type == QELS_TYPE_OBJECT) {
    qels_prmtv_object_get_length(left, &length);
    qels_prmtv_object_get_length(right, &other_length);
    // The length test comes first, since push_members ends quietly with the shorter object.
    return length == other_length && push_members(left, right, work);
  }
  return scalars_equal(left, right, type);
}

bool is_container(const qels_prmtv *value) {
  qels_prmtv_type type;
  return qels_prmtv_get_type(value, &type) == QELS_OK &&
         (type == QELS_TYPE_ARRAY || type == QELS_TYPE_OBJECT);
}

}  // namespace

bool values_equal(const qels_prmtv *left, const qels_prmtv *right) {
  std::vector<value_pair> work{{left, right}};
  while (!work.empty()) {
    // A copy, not a reference: the entry is popped at once, and step may make the vector grow.
    const value_pair pair = work.back();
    work.pop_back();
    if (!step(pair.first, pair.second, work)) return false;
  }
  return true;
}

// Visits each container once and keeps the largest depth seen. An entry carries the number of
// containers around its value, so siblings get the same depth in whatever order they are taken.
std::uint32_t container_depth(const qels_prmtv *value) {
  std::vector<std::pair<const qels_prmtv *, std::uint32_t>> work{{value, 0}};
  std::uint32_t deepest = 0;
  while (!work.empty()) {
    const auto [current, above] = work.back();
    work.pop_back();
    // Scalars add no level and have nothing to queue; a lone scalar therefore leaves the result at
    // 0.
    if (!is_container(current)) continue;
    const std::uint32_t depth = above + 1;
    if (depth > deepest) deepest = depth;
    qels_prmtv_type type;
    qels_prmtv_get_type(current, &type);
    if (type == QELS_TYPE_ARRAY) {
      qels_array_iterator *items = nullptr;
      qels_prmtv_array_iterate(current, &items);
      while (qels_array_iterator_next(items) == QELS_OK) {
        qels_prmtv *item = nullptr;
        qels_array_iterator_get(items, &item);
        work.emplace_back(item, depth);
      }
      qels_array_iterator_free(&items);
    } else {
      qels_object_iterator *members = nullptr;
      qels_prmtv_object_iterate(current, &members);
      while (qels_object_iterator_next(members) == QELS_OK) {
        qels_prmtv *member = nullptr;
        qels_object_iterator_get_value(members, &member);
        // Children are queued with this container's depth, to which they add one only if they are
        // containers themselves.
        work.emplace_back(member, depth);
      }
      qels_object_iterator_free(&members);
    }
  }
  return deepest;
}

}  // namespace qels_fuzz
