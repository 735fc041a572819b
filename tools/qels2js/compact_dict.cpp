// The compact dictionary: a member array kept in key order, the keys in one buffer.

#include "compact_dict.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/key_order.hpp"
#include "common/memory.hpp"

extern "C" {
// Declared ahead because builder_new and build store the addresses of these functions in the
// tables they fill, before the definitions appear.
qels_result qels2js_compact_dict_builder_free(qels_glue_dict_builder **builder);
qels_result qels2js_compact_dict_builder_set_value_free(qels_glue_dict_builder *builder,
                                                        qels_glue_value_free value_free);
qels_result qels2js_compact_dict_builder_set_length(qels_glue_dict_builder *builder,
                                                    uint32_t length);
qels_result qels2js_compact_dict_builder_set_item_size(qels_glue_dict_builder *builder,
                                                       uint32_t item_size);
qels_result qels2js_compact_dict_builder_build(qels_glue_dict_builder *builder,
                                               qels_glue_dict **out);
qels_result qels2js_compact_dict_free(qels_glue_dict **dict);
qels_result qels2js_compact_dict_get_length(qels_glue_dict *dict, uint32_t *out);
qels_result qels2js_compact_dict_get(qels_glue_dict *dict, uint32_t key_length, const char *key,
                                     void **out);
qels_result qels2js_compact_dict_set(qels_glue_dict *dict, uint32_t key_length, const char *key,
                                     void *value);
qels_result qels2js_compact_dict_delete(qels_glue_dict *dict, uint32_t key_length, const char *key);
qels_result qels2js_compact_dict_iterate(qels_glue_dict *dict, qels_glue_dict_iterator **out);
qels_result qels2js_compact_dict_iterator_free(qels_glue_dict_iterator **iterator);
qels_result qels2js_compact_dict_iterator_next(qels_glue_dict_iterator *iterator);
qels_result qels2js_compact_dict_iterator_get_key_length(qels_glue_dict_iterator *iterator,
                                                         uint32_t *out);
qels_result qels2js_compact_dict_iterator_copy_key(qels_glue_dict_iterator *iterator,
                                                   char *destination);
qels_result qels2js_compact_dict_iterator_get_value(qels_glue_dict_iterator *iterator, void **out);
}

namespace {

// A length hint reserves room for at most this many members: the hint comes from the input,
// which may announce far more than it holds.
constexpr uint32_t kLargestReservation = 1024;

// The table handed to the library sits inside this block, and its userdata points back at the
// whole block for the setters, build and free.
struct Builder {
  qels_glue_dict_builder table;
  // Null until set; a dictionary built without it never releases its values.
  qels_glue_value_free value_free;
  uint32_t length;
};

// Holds an offset and not a pointer, because growing the key buffer may move it and would leave
// pointers into it dangling.
struct Member {
  uint32_t key_offset;  // in the dictionary's keys
  uint32_t key_length;
  void *value;
};

// The table must stay the first field, since dict_of turns a pointer to it into a pointer to the
// whole. count never exceeds capacity, nor keys_size keys_capacity. Members past count are not
// initialized.
struct Dict {
  qels_glue_dict table;
  qels_glue_value_free value_free;
  Member *members;
  uint32_t count;
  uint32_t capacity;
  char *keys;
  // Only ever grows: the key bytes of deleted or replaced members stay in the buffer until the
  // dictionary is freed.
  uint32_t keys_size;
  uint32_t keys_capacity;
  // The members are in ascending key order with no key twice.
  bool ordered;
};

// As in Dict, the table comes first for the cast in iterator_of. The dictionary is only pointed
// to, so it must outlive the iterator.
struct Iterator {
  qels_glue_dict_iterator table;
  Dict *dict;
  // 0 before the first member and after the last; else the member at position - 1.
  uint32_t position;
};

Dict *dict_of(qels_glue_dict *dict) { return reinterpret_cast<Dict *>(dict); }
Iterator *iterator_of(qels_glue_dict_iterator *iterator) {
  return reinterpret_cast<Iterator *>(iterator);
}

using qels_tools::compare_keys;

// The pointer holds only until the next set, which may move the key buffer.
const char *key_of(const Dict &dict, const Member &member) { return dict.keys + member.key_offset; }

void release(const Dict &dict, void *value) {
  if (dict.value_free != nullptr) dict.value_free(value);
}

// Makes room for `count` more of `T` at `*items`, which holds `size` of `capacity`.
template <typename T>
bool reserve(T **items, uint32_t size, uint32_t *capacity, uint64_t count) {
  if (*capacity - size >= count) return true;
  const uint64_t needed = uint64_t{size} + count;
  if (needed > UINT32_MAX) return false;
  const uint64_t grown =
      std::min<uint64_t>(UINT32_MAX, std::max<uint64_t>(needed, 2 * uint64_t{*capacity}));
  void *block = qels_tools::reallocate(*items, grown * sizeof(T));
  *items = static_cast<T *>(block);
  *capacity = static_cast<uint32_t>(grown);
  return true;
}

// Sorts members that came out of order and keeps the last of each repeated key, as setting
// them one by one into the list dictionary would.
void put_in_order(Dict &dict) {
  if (dict.ordered) return;
  const auto below = [&dict](const Member &a, const Member &b) {
    return compare_keys(a.key_length, key_of(dict, a), b.key_length, key_of(dict, b)) < 0;
  };
  // The sort must be stable: members with equal keys stay in the order they were set, which puts
  // the latest of them last. Only the members move, the key bytes stay where they are.
  std::stable_sort(dict.members, dict.members + dict.count, below);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < dict.count; ++i) {
    const Member &member = dict.members[i];
    // In sorted order, "not below the next" means equal to it. Setting b=1, a=2, b=3 sorts to a=2,
    // b=1, b=3; b=1 is released and a=2, b=3 remain, with a count of 2.
    if (i + 1 < dict.count && !below(member, dict.members[i + 1])) {
      release(dict, member.value);  // replaced by the member after it
      continue;
    }
    // kept never runs ahead of i, so compacting in place overwrites no member that is still to be
    // read.
    dict.members[kept++] = member;
  }
  dict.count = kept;
  dict.ordered = true;
}

// The position of the member with the key, or of where it would go.
uint32_t lower_bound(const Dict &dict, uint32_t key_length, const char *key) {
  // Needs the members in order, which find sees to. The comparison uses the captured key with its
  // length, because the bare pointer that std::lower_bound passes along does not tell where the
  // key ends.
  const Member *found = std::lower_bound(
      dict.members, dict.members + dict.count, key, [&](const Member &member, const char *) {
        return compare_keys(member.key_length, key_of(dict, member), key_length, key) < 0;
      });
  return static_cast<uint32_t>(found - dict.members);
}

// Even a lookup may reorder members and release replaced values, as it sorts first. The member
// returned is valid only until the next set or delete.
Member *find(Dict &dict, uint32_t key_length, const char *key) {
  put_in_order(dict);
  const uint32_t at = lower_bound(dict, key_length, key);
  // The key is above every member's, or the dictionary is empty; there is no member to compare
  // with.
  if (at == dict.count) return nullptr;
  Member &member = dict.members[at];
  return compare_keys(member.key_length, key_of(dict, member), key_length, key) == 0 ? &member
                                                                                     : nullptr;
}

// Null while the iterator stands on no member, which the three getters turn into QELS_ERROR.
Member *current_member(qels_glue_dict_iterator *iterator) {
  Iterator *state = iterator_of(iterator);
  if (state->position == 0) return nullptr;
  return &state->dict->members[state->position - 1];
}

}  // namespace

qels_result qels2js_compact_dict_builder_new(qels_library *lib, qels_glue_dict_builder **out) {
  auto *builder = static_cast<Builder *>(qels_tools::allocate(sizeof(Builder)));
  *builder =
      Builder{{lib, nullptr, qels2js_compact_dict_builder_free,
               qels2js_compact_dict_builder_set_value_free, qels2js_compact_dict_builder_set_length,
               qels2js_compact_dict_builder_set_item_size, qels2js_compact_dict_builder_build},
              nullptr,
              0};
  builder->table.userdata = builder;
  *out = &builder->table;
  return QELS_OK;
}

// Dictionaries already built are unaffected: each has its own copy of value_free and no pointer to
// the builder.
qels_result qels2js_compact_dict_builder_free(qels_glue_dict_builder **builder) {
  std::free((*builder)->userdata);
  *builder = nullptr;
  return QELS_OK;
}

qels_result qels2js_compact_dict_builder_set_value_free(qels_glue_dict_builder *builder,
                                                        qels_glue_value_free value_free) {
  static_cast<Builder *>(builder->userdata)->value_free = value_free;
  return QELS_OK;
}

qels_result qels2js_compact_dict_builder_set_length(qels_glue_dict_builder *builder,
                                                    uint32_t length) {
  // Only noted here; build caps it before reserving anything.
  static_cast<Builder *>(builder->userdata)->length = length;
  return QELS_OK;
}

// Accepted and ignored, since a member stores just the value's pointer, whatever the size of what
// it points to.
qels_result qels2js_compact_dict_builder_set_item_size(qels_glue_dict_builder *, uint32_t) {
  return QELS_OK;
}

qels_result qels2js_compact_dict_builder_build(qels_glue_dict_builder *builder,
                                               qels_glue_dict **out) {
  const Builder &settings = *static_cast<const Builder *>(builder->userdata);
  auto *dict = static_cast<Dict *>(qels_tools::allocate(sizeof(Dict)));
  *dict = Dict{{builder->lib, nullptr, qels2js_compact_dict_free, qels2js_compact_dict_get_length,
                qels2js_compact_dict_get, qels2js_compact_dict_set, qels2js_compact_dict_delete,
                qels2js_compact_dict_iterate},
               settings.value_free,
               nullptr,
               0,
               0,
               nullptr,
               0,
               0,
               true};
  dict->table.userdata = dict;
  // A hint only: a failed reservation leaves the growth to the sets.
  reserve(&dict->members, 0, &dict->capacity, std::min(settings.length, kLargestReservation));
  *out = &dict->table;
  return QELS_OK;
}

qels_result qels2js_compact_dict_free(qels_glue_dict **dict) {
  Dict *state = dict_of(*dict);
  // No sorting is needed first: members with repeated keys that were not yet dropped still hold
  // their own values, and each is released here.
  for (uint32_t i = 0; i < state->count; ++i) release(*state, state->members[i].value);
  std::free(state->members);
  std::free(state->keys);
  std::free(state);
  *dict = nullptr;
  return QELS_OK;
}

qels_result qels2js_compact_dict_get_length(qels_glue_dict *dict, uint32_t *out) {
  Dict &state = *dict_of(dict);
  // Until the sort, count includes repeated keys: after setting a, b, a it is 3, and the answer
  // must be 2.
  put_in_order(state);
  *out = state.count;
  return QELS_OK;
}

qels_result qels2js_compact_dict_get(qels_glue_dict *dict, uint32_t key_length, const char *key,
                                     void **out) {
  const Member *member = find(*dict_of(dict), key_length, key);
  // On a miss, out is left untouched. On a hit it receives the stored pointer, which the
  // dictionary goes on owning.
  if (member == nullptr) return QELS_ERROR;
  *out = member->value;
  return QELS_OK;
}

// Takes the value over only when it returns QELS_OK; on QELS_ERROR the value is neither stored nor
// released.
qels_result qels2js_compact_dict_set(qels_glue_dict *dict, uint32_t key_length, const char *key,
                                     void *value) {
  Dict &state = *dict_of(dict);
  // While the members are in order, comparing with the last one is enough to tell whether the new
  // key keeps them so. Once they are out of order, sets append without comparing until the next
  // read sorts.
  if (state.ordered && state.count != 0) {
    Member &last = state.members[state.count - 1];
    const int order = compare_keys(key_length, key, last.key_length, key_of(state, last));
    // A repeat of the last key is settled in place, so it adds neither a member nor key bytes.
    if (order == 0) {
      release(state, last.value);
      last.value = value;
      return QELS_OK;
    }
    // Setting a, c, b ends up here at b, which is still appended; the next read moves it between
    // the other two.
    if (order < 0) state.ordered = false;
  }
  // Refused, the dictionary is as it was; a member marked out of order stays correct.
  if (!reserve(&state.keys, state.keys_size, &state.keys_capacity, key_length) ||
      !reserve(&state.members, state.count, &state.capacity, 1)) {
    return QELS_ERROR;
  }
  // With only empty keys so far the buffer is still null, and memcpy must not be given a null
  // pointer even for zero bytes.
  if (key_length != 0) std::memcpy(state.keys + state.keys_size, key, key_length);
  // Records keys_size before it advances, as that is where the key was just copied: after "ab" at
  // offset 0, "cd" gets offset 2.
  state.members[state.count++] = Member{state.keys_size, key_length, value};
  state.keys_size += key_length;
  return QELS_OK;
}

qels_result qels2js_compact_dict_delete(qels_glue_dict *dict, uint32_t key_length,
                                        const char *key) {
  Dict &state = *dict_of(dict);
  Member *member = find(state, key_length, key);
  if (member == nullptr) return QELS_ERROR;
  // Must come before the move, which overwrites this member.
  release(state, member->value);
  // Closes the gap and keeps the order, so no new sort is due. Deleting the second of 4 members
  // moves 4 - 1 - 1 = 2 of them.
  std::memmove(member, member + 1,
               sizeof(Member) * static_cast<std::size_t>(state.members + state.count - member - 1));
  --state.count;
  return QELS_OK;
}

qels_result qels2js_compact_dict_iterate(qels_glue_dict *dict, qels_glue_dict_iterator **out) {
  Dict &state = *dict_of(dict);
  put_in_order(state);
  auto *iterator = static_cast<Iterator *>(qels_tools::allocate(sizeof(Iterator)));
  *iterator =
      Iterator{{dict, nullptr, qels2js_compact_dict_iterator_free,
                qels2js_compact_dict_iterator_next, qels2js_compact_dict_iterator_get_key_length,
                qels2js_compact_dict_iterator_copy_key, qels2js_compact_dict_iterator_get_value},
               &state,
               0};
  iterator->table.userdata = iterator;
  *out = &iterator->table;
  return QELS_OK;
}

qels_result qels2js_compact_dict_iterator_free(qels_glue_dict_iterator **iterator) {
  // Frees the iterator alone; the dictionary and its values stay.
  std::free((*iterator)->userdata);
  *iterator = nullptr;
  return QELS_OK;
}

qels_result qels2js_compact_dict_iterator_next(qels_glue_dict_iterator *iterator) {
  // With 2 members, position goes 0, 1, 2 and back to 0, where the call returns QELS_ERROR. An
  // empty dictionary stays at 0 and fails at once.
  Iterator &state = *iterator_of(iterator);
  // After the end, the walk starts again at the first member.
  state.position = state.position == state.dict->count ? 0 : state.position + 1;
  return state.position == 0 ? QELS_ERROR : QELS_OK;
}

qels_result qels2js_compact_dict_iterator_get_key_length(qels_glue_dict_iterator *iterator,
                                                         uint32_t *out) {
  const Member *member = current_member(iterator);
  // Reached before the first call of next and again after the walk has ended.
  if (member == nullptr) return QELS_ERROR;
  *out = member->key_length;
  return QELS_OK;
}

// Writes exactly the key's length in bytes and no terminating zero, so the destination needs room
// for what get_key_length reports.
qels_result qels2js_compact_dict_iterator_copy_key(qels_glue_dict_iterator *iterator,
                                                   char *destination) {
  const Member *member = current_member(iterator);
  if (member == nullptr) return QELS_ERROR;
  // An empty key may belong to a dictionary whose key buffer was never allocated.
  if (member->key_length != 0)
    std::memcpy(destination, key_of(*iterator_of(iterator)->dict, *member), member->key_length);
  return QELS_OK;
}

// Lends the stored pointer; the dictionary still releases the value when it is replaced, deleted
// or freed.
qels_result qels2js_compact_dict_iterator_get_value(qels_glue_dict_iterator *iterator, void **out) {
  const Member *member = current_member(iterator);
  if (member == nullptr) return QELS_ERROR;
  *out = member->value;
  return QELS_OK;
}
