// The default list dictionary: a sorted ring of members around one sentinel item. It favours
// the small objects UBJSON documents are mostly made of: every operation is a short linear
// walk, and since parsed objects usually arrive with their keys already ascending, set looks
// at the last member before walking from the front.
//
// The dictionary, its state and the sentinel share one block, and every member keeps its key
// copy in its own block right behind it: one allocation per dictionary and one per member.

#include "qelsc/glue_dict_list.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/prmtv_record.hpp"

namespace {

using qels::internal::alloc_bytes;
using qels::internal::alloc_one;
using qels::internal::free_block;

using builder_state = qels_glue_dict_list_builder_state;
using dict_state = qels_glue_dict_list;
using item = qels_glue_dict_list_item;
using iterator_state = qels_glue_dict_list_iterator_state;

static_assert(offsetof(item, key_length) == 0);
static_assert(offsetof(item, key_length) < offsetof(item, key));
static_assert(offsetof(item, key) < offsetof(item, value));
static_assert(offsetof(item, value) < offsetof(item, previous));
static_assert(offsetof(item, previous) < offsetof(item, next));
static_assert(offsetof(dict_state, length) == 0);
static_assert(offsetof(dict_state, value_free) < offsetof(dict_state, sentinel));
static_assert(offsetof(iterator_state, dict) < offsetof(iterator_state, current));

dict_state *state_of(qels_glue_dict *dict) noexcept {
  return static_cast<dict_state *>(dict->userdata);
}

using qels::internal::glue_placement;
using dict_block = qels::internal::default_dict_block;

// Orders keys byte by byte as unsigned values over their whole lengths, the first difference
// deciding and a prefix sorting before the longer key. Zero bytes are ordinary bytes here:
// keys that differ in any byte are different keys.
int compare_keys(std::uint32_t a_length, const char *a, std::uint32_t b_length,
                 const char *b) noexcept {
  const std::uint32_t common = a_length < b_length ? a_length : b_length;
  if (common != 0) {
    // memcmp compares as unsigned char.
    const int order = std::memcmp(a, b, common);
    if (order != 0) return order;
  }
  if (a_length == b_length) return 0;
  return a_length < b_length ? -1 : 1;
}

bool same_key(const item *member, std::uint32_t key_length, const char *key) noexcept {
  return member->key_length == key_length &&
         (key_length == 0 || std::memcmp(member->key, key, key_length) == 0);
}

item *find(const dict_state *state, std::uint32_t key_length, const char *key) noexcept {
  item *sentinel = state->sentinel;
  for (item *member = sentinel->next; member != sentinel; member = member->next)
    if (same_key(member, key_length, key)) return member;
  return nullptr;
}

void release_value(const dict_state *state, void *value) noexcept {
  if (state->value_free != nullptr) state->value_free(value);
}

// Releases the member's value and frees the item with its key copy; the caller unlinks it.
void destroy_member(const qels_library *lib, const dict_state *state, item *member) noexcept {
  release_value(state, member->value);
  free_block(lib, member);
}

// Links a new member holding a copy of the key just before `successor`.
void insert_before(const qels_library *lib, dict_state *state, item *successor,
                   std::uint32_t key_length, const char *key, void *value) noexcept {
  // The key bytes follow the item in its block; an empty key has no copy.
  auto *member = static_cast<item *>(alloc_bytes(lib, std::uint64_t{sizeof(item)} + key_length));
  char *copy = nullptr;
  if (key_length != 0) {
    copy = reinterpret_cast<char *>(member + 1);
    std::memcpy(copy, key, key_length);
  }
  *member = item{key_length, copy, value, successor->previous, successor};
  successor->previous->next = member;
  successor->previous = member;
  ++state->length;
}

// Releases every member; the dictionary's own block goes too unless it is embedded in another.
template <glue_placement Placement>
qels_result free_dict(qels_glue_dict **dict) noexcept {
  const qels_library *lib = (*dict)->lib;
  dict_state *state = state_of(*dict);
  item *sentinel = state->sentinel;
  for (item *member = sentinel->next; member != sentinel;) {
    item *next = member->next;
    destroy_member(lib, state, member);
    member = next;
  }
  if constexpr (Placement == glue_placement::own_block)
    free_block(lib, *dict);  // state and sentinel share its block
  *dict = nullptr;
  return QELS_OK;
}

iterator_state *iterator_of(qels_glue_dict_iterator *iterator) noexcept {
  return static_cast<iterator_state *>(iterator->userdata);
}

// The member the iterator stands on, or null while it stands on the sentinel.
const item *current_member(qels_glue_dict_iterator *iterator) noexcept {
  const iterator_state *state = iterator_of(iterator);
  return state->current == state->dict->sentinel ? nullptr : state->current;
}

}  // namespace

extern "C" {

QELS_API qels_result qels_glue_dict_list_builder_new(qels_library *lib,
                                                     qels_glue_dict_builder **out) {
  auto *builder = alloc_one<qels_glue_dict_builder>(lib);
  auto *state = alloc_one<builder_state>(lib);
  *state = builder_state{nullptr};
  *builder = qels_glue_dict_builder{
      lib,
      state,
      qels_glue_dict_list_builder_free,
      qels_glue_dict_list_builder_set_value_free,
      qels_glue_dict_list_builder_set_length,
      qels_glue_dict_list_builder_set_item_size,
      qels_glue_dict_list_builder_build,
  };
  *out = builder;
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_builder_free(qels_glue_dict_builder **builder) {
  const qels_library *lib = (*builder)->lib;
  free_block(lib, (*builder)->userdata);
  free_block(lib, *builder);
  *builder = nullptr;
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_builder_set_value_free(qels_glue_dict_builder *builder,
                                                                qels_glue_value_free value_free) {
  static_cast<builder_state *>(builder->userdata)->value_free = value_free;
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_builder_set_length(qels_glue_dict_builder *,
                                                            std::uint32_t) {
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_builder_set_item_size(qels_glue_dict_builder *,
                                                               std::uint32_t) {
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_builder_build(qels_glue_dict_builder *builder,
                                                       qels_glue_dict **out) {
  qels_library *lib = builder->lib;
  *out = qels::internal::init_default_dict(
      alloc_one<dict_block>(lib), lib,
      static_cast<const builder_state *>(builder->userdata)->value_free, glue_placement::own_block);
  return QELS_OK;
}

}  // extern "C"

qels_glue_dict *qels::internal::init_default_dict(dict_block *block, qels_library *lib,
                                                  qels_glue_value_free value_free,
                                                  glue_placement placement) noexcept {
  item *sentinel = &block->sentinel;
  *sentinel = item{0, nullptr, nullptr, sentinel, sentinel};
  block->state = dict_state{0, value_free, sentinel};

  qels_glue_dict *dict = &block->glue;
  *dict = qels_glue_dict{
      lib,
      &block->state,
      placement == glue_placement::own_block ? qels_glue_dict_list_free
                                             : free_dict<glue_placement::embedded>,
      qels_glue_dict_list_get_length,
      qels_glue_dict_list_get,
      qels_glue_dict_list_set,
      qels_glue_dict_list_delete,
      qels_glue_dict_list_iterate,
  };
  return dict;
}

extern "C" {

QELS_API qels_result qels_glue_dict_list_free(qels_glue_dict **dict) {
  return free_dict<glue_placement::own_block>(dict);
}

QELS_API qels_result qels_glue_dict_list_get_length(qels_glue_dict *dict, std::uint32_t *out) {
  *out = state_of(dict)->length;
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_get(qels_glue_dict *dict, std::uint32_t key_length,
                                             const char *key, void **out) {
  const item *member = find(state_of(dict), key_length, key);
  if (member == nullptr) return QELS_ERROR;
  *out = member->value;
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_set(qels_glue_dict *dict, std::uint32_t key_length,
                                             const char *key, void *value) {
  const qels_library *lib = dict->lib;
  dict_state *state = state_of(dict);
  item *sentinel = state->sentinel;

  // Keys usually arrive ascending: a key above the last one goes straight to the end, which
  // is where the walk from the front would put it too.
  item *last = sentinel->previous;
  if (last != sentinel) {
    const int order = compare_keys(key_length, key, last->key_length, last->key);
    if (order > 0) {
      insert_before(lib, state, sentinel, key_length, key, value);
      return QELS_OK;
    }
    if (order == 0) {
      release_value(state, last->value);
      last->value = value;
      return QELS_OK;
    }
  }

  item *member = sentinel->next;
  for (; member != sentinel; member = member->next) {
    const int order = compare_keys(key_length, key, member->key_length, member->key);
    if (order < 0) break;
    if (order == 0) {
      release_value(state, member->value);
      member->value = value;
      return QELS_OK;
    }
  }
  insert_before(lib, state, member, key_length, key, value);
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_delete(qels_glue_dict *dict, std::uint32_t key_length,
                                                const char *key) {
  dict_state *state = state_of(dict);
  item *member = find(state, key_length, key);
  if (member == nullptr) return QELS_ERROR;
  member->previous->next = member->next;
  member->next->previous = member->previous;
  destroy_member(dict->lib, state, member);
  --state->length;
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_iterate(qels_glue_dict *dict,
                                                 qels_glue_dict_iterator **out) {
  const qels_library *lib = dict->lib;
  dict_state *dict_data = state_of(dict);
  auto *state = alloc_one<iterator_state>(lib);
  *state = iterator_state{dict_data, dict_data->sentinel};
  auto *iterator = alloc_one<qels_glue_dict_iterator>(lib);
  *iterator = qels_glue_dict_iterator{
      dict,
      state,
      qels_glue_dict_list_iterator_free,
      qels_glue_dict_list_iterator_next,
      qels_glue_dict_list_iterator_get_key_length,
      qels_glue_dict_list_iterator_copy_key,
      qels_glue_dict_list_iterator_get_value,
  };
  *out = iterator;
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_iterator_free(qels_glue_dict_iterator **iterator) {
  const qels_library *lib = (*iterator)->owner->lib;
  free_block(lib, (*iterator)->userdata);
  free_block(lib, *iterator);
  *iterator = nullptr;
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_iterator_next(qels_glue_dict_iterator *iterator) {
  iterator_state *state = iterator_of(iterator);
  state->current = state->current->next;
  return state->current == state->dict->sentinel ? QELS_ERROR : QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_iterator_get_key_length(qels_glue_dict_iterator *iterator,
                                                                 std::uint32_t *out) {
  const item *member = current_member(iterator);
  if (member == nullptr) return QELS_ERROR;
  *out = member->key_length;
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_iterator_copy_key(qels_glue_dict_iterator *iterator,
                                                           char *destination) {
  const item *member = current_member(iterator);
  if (member == nullptr) return QELS_ERROR;
  if (member->key_length != 0) std::memcpy(destination, member->key, member->key_length);
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_iterator_get_value(qels_glue_dict_iterator *iterator,
                                                            void **out) {
  const item *member = current_member(iterator);
  if (member == nullptr) return QELS_ERROR;
  *out = member->value;
  return QELS_OK;
}

}  // extern "C"
