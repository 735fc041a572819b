// Deep equality of two value trees, exact or with numbers compared by value (the walk of
// qels_prmtv_equal and qels_prmtv_equivalent; see internal/prmtv_compare.hpp).
//
// The walk keeps the pairs still to compare on a stack of its own, so trees nested far deeper
// than the C stack allows compare like any other. Objects are compared as sets of keys: the two
// member walks are paired off as long as both yield the same keys (as the built-in dictionaries
// do, both keeping keys in ascending order), and from the first key that differs on, each
// remaining member of the left object is looked up in the right one.
//
// Both values are only read, and any number of threads may compare the same values at once:
// the walk's own memory (its stack once the inline room is full, long keys) comes from the
// alloc_f of a context of the left tree, never from its arena, which serves one thread at a
// time.

#include <cstring>

#include "internal/checked.hpp"
#include "internal/packed_numbers.hpp"
#include "internal/prmtv_compare.hpp"
#include "internal/prmtv_container.hpp"
#include "internal/prmtv_record.hpp"
#include "internal/work_stack.hpp"
#include "qelsc/prmtv.h"
#include "qelsc/prmtv_container.h"

namespace {

using namespace qels::internal;

struct value_pair {
  const qels_prmtv *left;
  const qels_prmtv *right;
};

enum class verdict { same, different, refused };

using pair_stack = work_stack<value_pair>;

// The context whose alloc_f and free_f hold the walk's memory: the first container's of the left
// tree, without its arena (a context record that has none: see library_record). It lives as long
// as the walk, and keeps the first context it is given.
class walk_memory {
 public:
  const qels_library *from(const qels_library *lib) noexcept {
    if (!set_) {
      record_.pub = *lib;
      record_.arena = nullptr;
      set_ = true;
    }
    return &record_.pub;
  }

 private:
  library_record record_;
  bool set_ = false;
};

template <typename T>
bool same_payload(const qels_prmtv *left, const qels_prmtv *right) noexcept {
  // Bit for bit: a float equals only itself (0 and -0 differ, a NaN equals the same NaN).
  const T &a = record_of<prmtv_scalar_record<T>>(left)->value;
  const T &b = record_of<prmtv_scalar_record<T>>(right)->value;
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool same_text(const qels_prmtv *left, const qels_prmtv *right) noexcept {
  const auto *a = record_of<prmtv_text_record>(left);
  const auto *b = record_of<prmtv_text_record>(right);
  return a->length == b->length &&
         (a->length == 0 || std::memcmp(a->text, b->text, a->length) == 0);
}

// Whether the items of `other`, an array, are the numbers of `packed`, bit for bit as their
// records would compare; the packed array gets no records for it.
bool items_are_numbers(const packed_array_state *packed, const qels_prmtv *other) noexcept {
  if (const packed_array_state *numbers = packed_state_of(other)) {
    return numbers->type == packed->type &&
           (packed->length == 0 ||
            std::memcmp(numbers_of(packed->block), numbers_of(numbers->block),
                        std::size_t{packed->length} * packed_width(packed->type)) == 0);
  }
  return with_number_type(packed->type, [&](auto zero) {
    using T = decltype(zero);
    const T *numbers = static_cast<const T *>(numbers_of(packed->block));
    qels_array_iterator *items = nullptr;
    must(qels_prmtv_array_iterate(other, &items));
    bool same = true;
    for (std::uint32_t i = 0; same && qels_array_iterator_next(items) == QELS_OK; ++i) {
      qels_prmtv *item = nullptr;
      must(qels_array_iterator_get(items, &item));
      same =
          i < packed->length && raw_type(item) == packed->type &&
          std::memcmp(&record_of<prmtv_scalar_record<T>>(item)->value, &numbers[i], sizeof(T)) == 0;
    }
    must(qels_array_iterator_free(&items));
    return same;
  });
}

// Arrays of which one keeps its items packed compare without records: false for any other
// pair, which is compared item by item.
bool compared_as_numbers(const qels_prmtv *left, const qels_prmtv *right,
                         verdict *result) noexcept {
  const qels_prmtv *other = right;
  const packed_array_state *packed = packed_state_of(left);
  if (packed == nullptr) {
    packed = packed_state_of(right);
    other = left;
  }
  if (packed == nullptr) return false;
  *result = items_are_numbers(packed, other) ? verdict::same : verdict::different;
  return true;
}

verdict push_items(const qels_prmtv *left, const qels_prmtv *right, number_comparison numbers,
                   pair_stack &work, walk_memory &memory) noexcept {
  std::uint32_t length = 0, other_length = 0;
  must(qels_prmtv_array_get_length(left, &length));
  must(qels_prmtv_array_get_length(right, &other_length));
  if (length != other_length) return verdict::different;
  // Packed numbers compare bit for bit, which is exact equality; by value, a packed array may
  // equal items of other widths, compared one by one.
  verdict packed = verdict::same;
  if (numbers == number_comparison::exact && compared_as_numbers(left, right, &packed))
    return packed;
  qels_array_iterator *a = nullptr;
  qels_array_iterator *b = nullptr;
  must(qels_prmtv_array_iterate(left, &a));
  must(qels_prmtv_array_iterate(right, &b));
  while (qels_array_iterator_next(a) == QELS_OK && qels_array_iterator_next(b) == QELS_OK) {
    value_pair pair{nullptr, nullptr};
    qels_prmtv *item = nullptr;
    must(qels_array_iterator_get(a, &item));
    pair.left = item;
    must(qels_array_iterator_get(b, &item));
    pair.right = item;
    work.push(memory.from(left->lib), pair);
  }
  must(qels_array_iterator_free(&a));
  must(qels_array_iterator_free(&b));
  return verdict::same;
}

// The key the iterator stands on, in `buffer`.
const char *current_key(qels_object_iterator *iterator, const qels_library *lib,
                        byte_buffer &buffer, std::uint32_t *length) noexcept {
  must(qels_object_iterator_get_key_length(iterator, length));
  char *key = buffer.room(lib, *length);
  must(qels_object_iterator_copy_key(iterator, key));
  return key;
}

verdict push_members(const qels_prmtv *left, const qels_prmtv *right, pair_stack &work,
                     walk_memory &memory) noexcept {
  std::uint32_t length = 0, other_length = 0;
  must(qels_prmtv_object_get_length(left, &length));
  must(qels_prmtv_object_get_length(right, &other_length));
  if (length != other_length) return verdict::different;
  qels_object_iterator *a = nullptr;
  qels_object_iterator *b = nullptr;
  must(qels_prmtv_object_iterate(left, &a));
  must(qels_prmtv_object_iterate(right, &b));
  byte_buffer left_key, right_key;
  bool in_step = true;  // both walks have yielded the same keys so far
  verdict result = verdict::same;
  while (qels_object_iterator_next(a) == QELS_OK) {
    std::uint32_t key_length = 0;
    const char *key = current_key(a, memory.from(left->lib), left_key, &key_length);
    value_pair pair{nullptr, nullptr};
    qels_prmtv *member = nullptr;
    must(qels_object_iterator_get_value(a, &member));
    pair.left = member;
    if (in_step && qels_object_iterator_next(b) == QELS_OK) {
      std::uint32_t other_key_length = 0;
      const char *other_key = current_key(b, memory.from(left->lib), right_key, &other_key_length);
      in_step = key_length == other_key_length &&
                (key_length == 0 || std::memcmp(key, other_key, key_length) == 0);
      if (in_step) must(qels_object_iterator_get_value(b, &member));
    } else {
      in_step = false;
    }
    if (!in_step && qels_prmtv_object_get(right, key_length, key, &member) != QELS_OK) {
      result = verdict::different;
      break;
    }
    pair.right = member;
    work.push(memory.from(left->lib), pair);
  }
  must(qels_object_iterator_free(&a));
  must(qels_object_iterator_free(&b));
  return result;
}

// Compares one pair; the items of containers go on the stack.
verdict step(const value_pair &pair, number_comparison numbers, pair_stack &work,
             walk_memory &memory) noexcept {
  const std::uint32_t type = raw_type(pair.left);
  if (type >= kTypeCount || raw_type(pair.right) >= kTypeCount) return verdict::refused;
  if (type != raw_type(pair.right)) {
    const bool same =
        numbers == number_comparison::by_value && same_number_across_types(pair.left, pair.right);
    return same ? verdict::same : verdict::different;
  }
  if (pair.left == pair.right) return verdict::same;
  bool same = true;
  switch (type) {
    case QELS_TYPE_INT8:
      same = same_payload<std::int8_t>(pair.left, pair.right);
      break;
    case QELS_TYPE_UINT8:
      same = same_payload<std::uint8_t>(pair.left, pair.right);
      break;
    case QELS_TYPE_INT16:
      same = same_payload<std::int16_t>(pair.left, pair.right);
      break;
    case QELS_TYPE_INT32:
      same = same_payload<std::int32_t>(pair.left, pair.right);
      break;
    case QELS_TYPE_INT64:
      same = same_payload<std::int64_t>(pair.left, pair.right);
      break;
    case QELS_TYPE_FLOAT32:
      same = same_payload<float>(pair.left, pair.right);
      break;
    case QELS_TYPE_FLOAT64:
      same = same_payload<double>(pair.left, pair.right);
      break;
    case QELS_TYPE_CHAR:
      same = same_payload<char>(pair.left, pair.right);
      break;
    case QELS_TYPE_STR:
    case QELS_TYPE_HPN:
      same = same_text(pair.left, pair.right);
      break;
    case QELS_TYPE_ARRAY:
      return push_items(pair.left, pair.right, numbers, work, memory);
    case QELS_TYPE_OBJECT:
      return push_members(pair.left, pair.right, work, memory);
    default:  // null, no-op, true, false: the type is all there is
      break;
  }
  return same ? verdict::same : verdict::different;
}

}  // namespace

qels_result qels::internal::compare_trees(const qels_prmtv *a, const qels_prmtv *b,
                                          number_comparison numbers, int *out) noexcept {
  if (a == nullptr || b == nullptr || out == nullptr) return QELS_ERROR;
  walk_memory memory;  // before the stack, which frees its memory through it
  pair_stack work;
  work.push(nullptr, value_pair{a, b});  // the inline room always holds the first pair
  verdict result = verdict::same;
  while (result == verdict::same && !work.empty()) result = step(work.pop(), numbers, work, memory);
  if (result == verdict::refused) return QELS_ERROR;
  *out = result == verdict::same ? 1 : 0;
  return QELS_OK;
}

extern "C" QELS_API qels_result qels_prmtv_equal(const qels_prmtv *a, const qels_prmtv *b,
                                                 int *out) {
  return compare_trees(a, b, number_comparison::exact, out);
}
