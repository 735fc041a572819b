// Array and object values: argument and type checks in front of the glue container that each
// value owns, the construction of those containers through the context's builder
// constructors, and the value-level iterators.

#include "qelsc/prmtv_container.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/packed_numbers.hpp"
#include "internal/prmtv_container.hpp"
#include "internal/prmtv_record.hpp"
#include "qelsc/glue_array_array.h"
#include "qelsc/glue_dict_list.h"
#include "qelsc/library.h"

namespace qels::internal {
namespace {

// ---- the shared empty containers (see new_empty_array) ----
// Everything they answer is what an empty default container answers; adds and sets never
// reach them (the value functions give the value a container of its own first), and would be
// refused. Nothing is allocated: iterate hands out one constant iterator that is always past
// the end, and free only clears the caller's pointer.

template <typename Glue>
qels_result free_nothing(Glue **glue) noexcept {
  *glue = nullptr;
  return QELS_OK;
}
// Reporting length is one of the few requests an empty container can satisfy, so this succeeds
// with 0 where item access is refused.
template <typename Glue>
qels_result length_zero(Glue *, std::uint32_t *out) noexcept {
  *out = 0;
  return QELS_OK;
}
// `Args` stands for the remaining parameters of a table slot, so one body fits slots with
// different signatures. Output pointers among them are left unwritten, so a caller sees its target
// unchanged beside the error.
template <typename Table, typename... Args>
qels_result refuse(Table *, Args...) noexcept {
  return QELS_ERROR;
}

// Constant: nothing writes to an iterator record, glue.h only types it without const.
const qels_glue_array_iterator empty_array_iterator = {
    &empty_array_glue,
    nullptr,
    free_nothing<qels_glue_array_iterator>,
    refuse<qels_glue_array_iterator>,
    refuse<qels_glue_array_iterator, void **>,
};
// Any number of iterations can hold the same record at once, because it has no position to advance
// and its free touches only the pointer passed to it.
qels_result iterate_empty_array(qels_glue_array *, qels_glue_array_iterator **out) noexcept {
  *out = const_cast<qels_glue_array_iterator *>(&empty_array_iterator);
  return QELS_OK;
}

// The initialisers are positional and follow the slot order of the table type. `next` refuses at
// once, so a loop that advances before reading never gets as far as asking for a key or value.
const qels_glue_dict_iterator empty_dict_iterator = {
    &empty_dict_glue,
    nullptr,
    free_nothing<qels_glue_dict_iterator>,
    refuse<qels_glue_dict_iterator>,
    refuse<qels_glue_dict_iterator, std::uint32_t *>,
    refuse<qels_glue_dict_iterator, char *>,
    refuse<qels_glue_dict_iterator, void **>,
};
qels_result iterate_empty_dict(qels_glue_dict *, qels_glue_dict_iterator **out) noexcept {
  *out = const_cast<qels_glue_dict_iterator *>(&empty_dict_iterator);
  return QELS_OK;
}

// The sentinel of the empty dictionary's state: its ring is itself alone.
extern const qels_glue_dict_list_item empty_dict_sentinel;
// Both links lead back to the sentinel, so a walk that starts here and stops on meeting it again
// visits no item.
const qels_glue_dict_list_item empty_dict_sentinel = {
    0, nullptr, nullptr, const_cast<qels_glue_dict_list_item *>(&empty_dict_sentinel),
    const_cast<qels_glue_dict_list_item *>(&empty_dict_sentinel)};

}  // namespace

// Values are recognised as sharing this container by its address, which `array_glue_to_fill`
// compares with the pointer in the record. There must therefore be exactly one instance, and a
// copy of the table would not be replaced before an add. The delete slots refuse too, since there
// is no item to remove.
qels_glue_array empty_array_glue = {
    nullptr,
    nullptr,
    free_nothing<qels_glue_array>,
    length_zero<qels_glue_array>,
    refuse<qels_glue_array, void **>,
    refuse<qels_glue_array, void **>,
    refuse<qels_glue_array, std::uint32_t, void **>,
    refuse<qels_glue_array, void *>,
    refuse<qels_glue_array, void *>,
    refuse<qels_glue_array, std::uint32_t, void *>,
    refuse<qels_glue_array>,
    refuse<qels_glue_array>,
    refuse<qels_glue_array, std::uint32_t>,
    iterate_empty_array,
};

// The dictionary counterpart, recognised by address in `dict_glue_to_fill`. A lookup of any key is
// refused, and `iterate` still succeeds, so walking an empty object is not an error in itself.
qels_glue_dict empty_dict_glue = {
    nullptr,
    nullptr,
    free_nothing<qels_glue_dict>,
    length_zero<qels_glue_dict>,
    refuse<qels_glue_dict, std::uint32_t, const char *, void **>,
    refuse<qels_glue_dict, std::uint32_t, const char *, void *>,
    refuse<qels_glue_dict, std::uint32_t, const char *>,
    iterate_empty_dict,
};

const qels_glue_array_array empty_array_state = {0, 0, nullptr, nullptr};
// The cast only matches the field's type. The sentinel is a const object, so code that reaches it
// through this state must not relink it.
const qels_glue_dict_list empty_dict_state = {
    0, nullptr, const_cast<qels_glue_dict_list_item *>(&empty_dict_sentinel)};

}  // namespace qels::internal

namespace {

using namespace qels::internal;

// The value that a running qels_prmtv_object_set is storing. Storing, under a key, the very
// value the key already holds makes the dictionary release its "old" value, which is the new
// one too, and would leave the object pointing at freed memory. While the set runs, the
// release callback spares exactly this value, so such a set leaves everything as it was; this
// costs no lookup, whereas asking the dictionary first would double the cost of every set
// (and make filling a large list dictionary quadratic).
constinit thread_local const qels_prmtv *t_value_being_set = nullptr;

// Glue tables of both kinds, so one constructor template serves arrays and objects.
template <qels_prmtv_type Tag>
struct container_kind;

// The default containers are built directly: what their builders would build, without the
// builder records around it. Their builders ignore the item-size hint, and the list
// dictionary the length hint too.
template <>
struct container_kind<QELS_TYPE_ARRAY> {
  using record = prmtv_array_record;
  using builder = qels_glue_array_builder;
  using glue = qels_glue_array;
  static qels_result new_builder(qels_library *lib, builder **out) noexcept {
    return lib->glue_array_builder(lib, out);
  }
  using with_glue = prmtv_array_with_glue;
  // The choice is made by function pointer: the shortcut applies only if the context still names
  // the default builder. Any other function, even one that merely wraps the default, goes through
  // the full builder sequence in `make_container`.
  static bool is_default(const qels_library *lib) noexcept {
    return lib->glue_array_builder == qels_glue_array_array_builder_new;
  }
  // `have_length` is passed apart from `length` because a call without a hint also arrives with
  // length 0, and the two cases must stay distinguishable.
  static glue *init_default(with_glue *made, qels_library *lib, bool have_length,
                            std::uint32_t length) noexcept {
    // `embedded` marks the container as part of the value's block, in contrast to `own_block`,
    // which `array_glue_to_fill` passes for a container allocated separately. Mixing them up would
    // make the release treat the memory wrongly.
    return init_default_array(&made->glue, lib, qels_prmtv_glue_item_free, have_length, length,
                              glue_placement::embedded);
  }
};

template <>
struct container_kind<QELS_TYPE_OBJECT> {
  using record = prmtv_object_record;
  using builder = qels_glue_dict_builder;
  using glue = qels_glue_dict;
  static qels_result new_builder(qels_library *lib, builder **out) noexcept {
    return lib->glue_dict_builder(lib, out);
  }
  using with_glue = prmtv_object_with_glue;
  static bool is_default(const qels_library *lib) noexcept {
    return lib->glue_dict_builder == qels_glue_dict_list_builder_new;
  }
  // The two unnamed parameters keep the signature equal to the array version, so `make_container`
  // can call either one without knowing the kind.
  static glue *init_default(with_glue *made, qels_library *lib, bool, std::uint32_t) noexcept {
    return init_default_dict(&made->glue, lib, qels_prmtv_glue_item_free, glue_placement::embedded);
  }
};

// The hint types carry compile-time flags only. `make_container` tests them with `if constexpr`,
// so a constructor without a hint has neither the check nor the builder call for it.
struct no_hints {
  static constexpr bool kLength = false, kItemSize = false;
};
struct length_hint {
  static constexpr bool kLength = true, kItemSize = false;
};
struct length_and_size_hints {
  static constexpr bool kLength = true, kItemSize = true;
};

template <qels_prmtv_type Tag, typename Hints>
qels_result make_container(qels_library *lib, std::uint32_t item_type, std::uint32_t length,
                           qels_prmtv **out) noexcept {
  using kind = container_kind<Tag>;
  if (lib == nullptr || out == nullptr) return QELS_ERROR;
  if constexpr (Hints::kItemSize) {
    if (item_type >= kTypeCount) return QELS_ERROR;
  }
  typename kind::record *made = nullptr;
  if (kind::is_default(lib)) {
    // The value and its container in one block; the value's release frees it whole.
    auto *block = alloc_one<typename kind::with_glue>(lib);
    made = &block->record;
    made->glue = kind::init_default(block, lib, Hints::kLength, length);
  } else {
    // A caller's container may fail to be made (its own memory ran out): then there is no
    // value either, and the caller learns it from the result.
    typename kind::builder *builder = nullptr;
    if (kind::new_builder(lib, &builder) != QELS_OK || builder == nullptr) return QELS_ERROR;
    builder->set_value_free(builder, qels_prmtv_glue_item_free);
    if constexpr (Hints::kLength) builder->set_length(builder, length);
    if constexpr (Hints::kItemSize) builder->set_item_size(builder, kRecordSize[item_type]);
    typename kind::glue *glue = nullptr;
    const qels_result built = builder->build(builder, &glue);
    builder->free(&builder);
    if (built != QELS_OK || glue == nullptr) return QELS_ERROR;
    made = alloc_one<typename kind::record>(lib);
    made->glue = glue;
  }
  made->lib = lib;
  made->type = Tag;
  *out = reinterpret_cast<qels_prmtv *>(made);
  return QELS_OK;
}

// Makes no type check of its own, so callers test `is_array` first. The container comes back
// non-const even from a const value, because the glue functions take a non-const table.
qels_glue_array *array_glue(const qels_prmtv *value) noexcept {
  return record_of<prmtv_array_record>(value)->glue;
}
qels_glue_dict *dict_glue(const qels_prmtv *value) noexcept {
  return record_of<prmtv_object_record>(value)->glue;
}

// The container of a value about to take an item: a value that shares the empty container
// gets one of its own first.
qels_glue_array *array_glue_to_fill(qels_prmtv *value) noexcept {
  // The replacement is stored in the record, so it happens once per value. The first add finds the
  // shared address, allocates a container and stores it; the second add finds that container and
  // returns it directly.
  auto *record = record_of<prmtv_array_record>(value);
  if (record->glue == &empty_array_glue)
    record->glue =
        init_default_array(alloc_one<default_array_block>(value->lib), value->lib,
                           qels_prmtv_glue_item_free, false, 0, glue_placement::own_block);
  return record->glue;
}
qels_glue_dict *dict_glue_to_fill(qels_prmtv *value) noexcept {
  auto *record = record_of<prmtv_object_record>(value);
  // The same swap for objects. It has to precede `set`, because the shared table would refuse the
  // item.
  if (record->glue == &empty_dict_glue)
    record->glue = init_default_dict(alloc_one<default_dict_block>(value->lib), value->lib,
                                     qels_prmtv_glue_item_free, glue_placement::own_block);
  return record->glue;
}

// Allocates just the record and points it at a shared table, so an empty value costs one small
// block until something is added.
template <typename Record, typename Glue>
qels_prmtv *new_empty(qels_library *lib, qels_prmtv_type type, Glue *shared) noexcept {
  auto *record = alloc_one<Record>(lib);
  record->lib = lib;
  record->type = type;
  record->glue = shared;
  return reinterpret_cast<qels_prmtv *>(record);
}

// A value of a packable type holding the native number at `number`.
qels_prmtv *number_value(qels_library *lib, std::uint32_t type, const void *number) noexcept {
  return with_number_type(type, [&](auto zero) {
    using T = decltype(zero);
    auto *record = alloc_one<prmtv_scalar_record<T>>(lib);
    record->lib = lib;
    record->type = static_cast<qels_prmtv_type>(type);
    std::memcpy(&record->value, number, sizeof(T));
    return reinterpret_cast<qels_prmtv *>(record);
  });
}

bool is_array(const qels_prmtv *value) noexcept { return has_type(value, QELS_TYPE_ARRAY); }
bool is_object(const qels_prmtv *value) noexcept { return has_type(value, QELS_TYPE_OBJECT); }

// An iterator over a container value, not yet started. Reads of one value may run on many
// threads at once, and an arena serves one thread at a time: so the record comes from alloc_f
// itself, never from an arena, as the default containers' iterators do.
template <typename Iterator>
Iterator *new_iterator(const qels_prmtv *container) noexcept {
  return ::new (alloc_caller_block(container->lib, sizeof(Iterator))) Iterator{container, nullptr};
}

// The glue hands out items as void *; the value layer hands them out as values, and only
// writes the caller's target when the container succeeded.
template <typename Get>
qels_result lend_item(qels_prmtv **out, Get get) noexcept {
  // The item goes through a local first, both to turn `void *` into a value pointer and to keep a
  // failed lookup from overwriting the caller's variable. No reference is taken here: the result
  // is lent, not handed over.
  void *item = nullptr;
  const qels_result result = get(&item);
  if (result == QELS_OK) *out = static_cast<qels_prmtv *>(item);
  return result;
}

}  // namespace

qels_prmtv *qels::internal::new_empty_array(qels_library *lib) noexcept {
  if (container_kind<QELS_TYPE_ARRAY>::is_default(lib))
    return new_empty<prmtv_array_record>(lib, QELS_TYPE_ARRAY, &empty_array_glue);
  qels_prmtv *array = nullptr;
  if (qels_prmtv_array(lib, &array) != QELS_OK) array = nullptr;
  return array;
}

namespace {

// An array value with a default container in one block of `glue_bytes` of container.
template <typename Init>
qels_prmtv *new_array_in_block(qels_library *lib, std::uint64_t glue_bytes, Init init) noexcept {
  // The size is counted from the offset of the container, not from `sizeof`, because the container
  // part varies in length. If the container began at offset 32 and `glue_bytes` were 100, the
  // block would be 132 bytes.
  auto *block = static_cast<prmtv_array_with_glue *>(
      alloc_bytes(lib, offsetof(prmtv_array_with_glue, glue) + glue_bytes));
  block->record.lib = lib;
  block->record.type = QELS_TYPE_ARRAY;
  // `init` builds the container in place and returns the glue pointer that the record keeps, so
  // the record and its container point into the same block.
  block->record.glue = init(&block->glue);
  return reinterpret_cast<qels_prmtv *>(&block->record);
}

}  // namespace

// Builds an array with a chosen capacity, `inline_slots` slots inside the block and optional spare
// bytes behind them. The room belongs to the array's block and has no separate release.
qels_prmtv *qels::internal::new_array_with_slots(qels_library *lib, std::uint32_t capacity,
                                                 std::uint32_t inline_slots,
                                                 std::uint32_t room_bytes, char **room) noexcept {
  // Null means the context uses another container, which cannot be laid out in this block. Nothing
  // has been allocated and `*room` is not written, so callers must check the result before using
  // either.
  if (!container_kind<QELS_TYPE_ARRAY>::is_default(lib)) return nullptr;
  // Kept in 64 bits so that adding the 32-bit `room_bytes` below cannot wrap around and yield a
  // block that is too short.
  const std::uint64_t glue_bytes = default_array_block_bytes(inline_slots);
  qels_prmtv *array =
      new_array_in_block(lib, glue_bytes + room_bytes, [=](default_array_block *glue) {
        return init_sized_array(glue, lib, qels_prmtv_glue_item_free, capacity, inline_slots,
                                glue_placement::embedded);
      });
  // The room starts right after the container. With a container offset of 32 and 100 container
  // bytes it begins 132 bytes into the block and runs for `room_bytes`. A caller that passes null
  // still gets the bytes reserved, only not their address.
  if (room != nullptr)
    *room = reinterpret_cast<char *>(array) + offsetof(prmtv_array_with_glue, glue) + glue_bytes;
  return array;
}

qels_prmtv *qels::internal::new_uniform_array(qels_library *lib, qels_prmtv *item) noexcept {
  // As in `new_array_with_slots`, null tells the caller to build the array another way. `item` has
  // not been touched at that point.
  if (!container_kind<QELS_TYPE_ARRAY>::is_default(lib)) return nullptr;
  // No inline slots are reserved, since the container is set up from the single `item` pointer.
  return new_array_in_block(lib, default_array_block_bytes(0), [=](default_array_block *glue) {
    return init_uniform_array(glue, lib, qels_prmtv_glue_item_free, item);
  });
}

qels_prmtv *qels::internal::new_packed_array(qels_library *lib, std::uint32_t type,
                                             std::uint32_t capacity,
                                             bool numbers_in_block) noexcept {
  if (!container_kind<QELS_TYPE_ARRAY>::is_default(lib)) return nullptr;
  const std::uint64_t numbers =
      numbers_in_block ? sizeof(packed_block) + std::uint64_t{capacity} * packed_width(type) : 0;
  return new_array_in_block(lib, default_array_block_bytes(0) + numbers,
                            [=](default_array_block *glue) {
                              return init_packed_array(glue, lib, type, capacity, numbers_in_block);
                            });
}

const packed_array_state *qels::internal::packed_state_of(const qels_prmtv *array) noexcept {
  if (!has_type(array, QELS_TYPE_ARRAY)) return nullptr;
  return packed_numbers_state(array_glue(array));
}

qels_prmtv *qels::internal::new_object_with_room(qels_library *lib,
                                                 std::uint32_t room_bytes) noexcept {
  using kind = container_kind<QELS_TYPE_OBJECT>;
  // The room depends on the one-block layout, so a context with another dictionary gets null and
  // no allocation.
  if (!kind::is_default(lib)) return nullptr;
  // Three parts lie in one block: the value with its container, a `member_room` header, and the
  // room itself. With `room_bytes` of 64 the header starts as {64, 0}.
  auto *block = static_cast<prmtv_object_with_glue *>(
      alloc_bytes(lib, sizeof(prmtv_object_with_glue) + sizeof(member_room) + room_bytes));
  // This assignment writes the whole record, including a null `glue`, so it must come before
  // `init_default` supplies the real pointer. In the opposite order the container would be lost.
  block->record = prmtv_object_record{lib, QELS_TYPE_OBJECT, 1, nullptr};
  *room_of(block) = member_room{room_bytes, 0};
  block->record.glue = kind::init_default(block, lib, false, 0);
  return reinterpret_cast<qels_prmtv *>(&block->record);
}

qels_prmtv *qels::internal::new_empty_object(qels_library *lib) noexcept {
  if (container_kind<QELS_TYPE_OBJECT>::is_default(lib))
    return new_empty<prmtv_object_record>(lib, QELS_TYPE_OBJECT, &empty_dict_glue);
  qels_prmtv *object = nullptr;
  if (qels_prmtv_object(lib, &object) != QELS_OK) object = nullptr;
  return object;
}

extern "C" {

QELS_API void qels_prmtv_glue_item_free(void *item) {
  auto *value = static_cast<qels_prmtv *>(item);
  if (value == t_value_being_set) return;
  // An item is whatever a caller stored, null or a record the library refuses included: what
  // cannot be released is left as it is.
  static_cast<void>(qels_prmtv_free(&value));
}

// ---- arrays ----

QELS_API qels_result qels_prmtv_array(qels_library *lib, qels_prmtv **out) {
  // `QELS_TYPE_NULL` and 0 merely fill the parameters; with `no_hints` the item type is not read
  // and the length is not used as a hint.
  return make_container<QELS_TYPE_ARRAY, no_hints>(lib, QELS_TYPE_NULL, 0, out);
}
QELS_API qels_result qels_prmtv_array_with_length(qels_library *lib, uint32_t length,
                                                  qels_prmtv **out) {
  return make_container<QELS_TYPE_ARRAY, length_hint>(lib, QELS_TYPE_NULL, length, out);
}
QELS_API qels_result qels_prmtv_array_with_length_and_type(qels_library *lib,
                                                           qels_prmtv_type item_type,
                                                           uint32_t length, qels_prmtv **out) {
  // `raw_type` supplies the plain number that `make_container` range-checks before using it as an
  // index.
  return make_container<QELS_TYPE_ARRAY, length_and_size_hints>(lib, raw_type(item_type), length,
                                                                out);
}
QELS_API qels_result qels_prmtv_is_array(const qels_prmtv *value, qels_bool *out) {
  return write_type_test(value, QELS_TYPE_ARRAY, out);
}

QELS_API qels_result qels_prmtv_array_get_length(const qels_prmtv *array, uint32_t *out) {
  if (!is_array(array) || out == nullptr) return QELS_ERROR;
  qels_glue_array *glue = array_glue(array);
  return glue->get_length(glue, out);
}
QELS_API qels_result qels_prmtv_array_get_first(const qels_prmtv *array, qels_prmtv **out) {
  if (!is_array(array) || out == nullptr) return QELS_ERROR;
  qels_glue_array *glue = array_glue(array);
  // For an array that still shares the empty container this returns `QELS_ERROR` and leaves `*out`
  // alone. The other getters behave the same way there.
  return lend_item(out, [glue](void **item) { return glue->get_first(glue, item); });
}
QELS_API qels_result qels_prmtv_array_get_last(const qels_prmtv *array, qels_prmtv **out) {
  if (!is_array(array) || out == nullptr) return QELS_ERROR;
  qels_glue_array *glue = array_glue(array);
  return lend_item(out, [glue](void **item) { return glue->get_last(glue, item); });
}
QELS_API qels_result qels_prmtv_array_get_at(const qels_prmtv *array, uint32_t index,
                                             qels_prmtv **out) {
  if (!is_array(array) || out == nullptr) return QELS_ERROR;
  qels_glue_array *glue = array_glue(array);
  return lend_item(out, [glue, index](void **item) { return glue->get_at(glue, index, item); });
}
QELS_API qels_result qels_prmtv_array_add_first(qels_prmtv *array, qels_prmtv *value) {
  // An array may not hold itself, since it would then be responsible for releasing itself. The
  // checks come before `array_glue_to_fill`, so a rejected call does not allocate a container.
  if (!is_array(array) || value == nullptr || value == array) return QELS_ERROR;
  qels_glue_array *glue = array_glue_to_fill(array);
  return glue->add_first(glue, value);
}
QELS_API qels_result qels_prmtv_array_add_last(qels_prmtv *array, qels_prmtv *value) {
  if (!is_array(array) || value == nullptr || value == array) return QELS_ERROR;
  qels_glue_array *glue = array_glue_to_fill(array);
  return glue->add_last(glue, value);
}
QELS_API qels_result qels_prmtv_array_add_at(qels_prmtv *array, uint32_t index, qels_prmtv *value) {
  if (!is_array(array) || value == nullptr || value == array) return QELS_ERROR;
  // The container is obtained before the index is judged, so an array that shared the empty one
  // keeps its new container even if `add_at` then fails.
  qels_glue_array *glue = array_glue_to_fill(array);
  return glue->add_at(glue, index, value);
}
QELS_API qels_result qels_prmtv_array_delete_first(qels_prmtv *array) {
  if (!is_array(array)) return QELS_ERROR;
  // Deleting uses the plain accessor: an array on the shared container has nothing to delete, gets
  // the error from its table and stays without a container of its own.
  qels_glue_array *glue = array_glue(array);
  return glue->delete_first(glue);
}
QELS_API qels_result qels_prmtv_array_delete_last(qels_prmtv *array) {
  if (!is_array(array)) return QELS_ERROR;
  qels_glue_array *glue = array_glue(array);
  return glue->delete_last(glue);
}
QELS_API qels_result qels_prmtv_array_delete_at(qels_prmtv *array, uint32_t index) {
  if (!is_array(array)) return QELS_ERROR;
  qels_glue_array *glue = array_glue(array);
  return glue->delete_at(glue, index);
}

QELS_API qels_result qels_prmtv_array_numbers(const qels_prmtv *array, qels_prmtv_type *type,
                                              const void **items, uint32_t *count) {
  const packed_array_state *packed = packed_state_of(array);
  if (packed == nullptr || type == nullptr || items == nullptr || count == nullptr)
    return QELS_ERROR;
  *type = static_cast<qels_prmtv_type>(packed->type);
  *items = packed->block != nullptr ? numbers_of(packed->block) : nullptr;
  *count = packed->length;
  return QELS_OK;
}

QELS_API qels_result qels_prmtv_array_of_numbers(qels_library *lib, qels_prmtv_type type,
                                                 const void *items, uint32_t count,
                                                 qels_prmtv **out) {
  const std::uint32_t number_type = raw_type(type);
  if (lib == nullptr || !is_packable_type(number_type) || (items == nullptr && count != 0) ||
      out == nullptr)
    return QELS_ERROR;
  if (qels_prmtv *array = new_packed_array(lib, number_type, count, true)) {
    packed_append_native(array_glue(array), items, count);
    *out = array;
    return QELS_OK;
  }
  // A caller's own array glue gets records, as from any other array it holds.
  qels_prmtv *array = nullptr;
  if (qels_prmtv_array_with_length_and_type(lib, type, count, &array) != QELS_OK) return QELS_ERROR;
  const std::uint32_t width = packed_width(number_type);
  for (std::uint32_t i = 0; i < count; ++i) {
    qels_prmtv *item = number_value(lib, number_type, static_cast<const char *>(items) + i * width);
    if (qels_prmtv_array_add_last(array, item) != QELS_OK) {
      must(qels_prmtv_free(&item));
      must(qels_prmtv_free(&array));
      return QELS_ERROR;
    }
  }
  *out = array;
  return QELS_OK;
}

QELS_API qels_result qels_prmtv_array_iterate(const qels_prmtv *array, qels_array_iterator **out) {
  if (!is_array(array) || out == nullptr) return QELS_ERROR;
  auto *iterator = new_iterator<qels_array_iterator>(array);
  qels_glue_array *glue = array_glue(array);
  glue->iterate(glue, &iterator->glue_iterator);
  *out = iterator;
  return QELS_OK;
}
QELS_API qels_result qels_array_iterator_next(qels_array_iterator *iterator) {
  if (iterator == nullptr) return QELS_ERROR;
  return iterator->glue_iterator->next(iterator->glue_iterator);
}
QELS_API qels_result qels_array_iterator_get(qels_array_iterator *iterator, qels_prmtv **out) {
  if (iterator == nullptr || out == nullptr) return QELS_ERROR;
  qels_glue_array_iterator *glue = iterator->glue_iterator;
  return lend_item(out, [glue](void **item) { return glue->get(glue, item); });
}
QELS_API qels_result qels_array_iterator_free(qels_array_iterator **iterator) {
  if (iterator == nullptr || *iterator == nullptr) return QELS_ERROR;
  qels_array_iterator *released = *iterator;
  if (released->glue_iterator != nullptr) released->glue_iterator->free(&released->glue_iterator);
  free_caller_block(released->container->lib, released);
  *iterator = nullptr;
  return QELS_OK;
}

// ---- objects ----

QELS_API qels_result qels_prmtv_object(qels_library *lib, qels_prmtv **out) {
  return make_container<QELS_TYPE_OBJECT, no_hints>(lib, QELS_TYPE_NULL, 0, out);
}
QELS_API qels_result qels_prmtv_object_with_length(qels_library *lib, uint32_t length,
                                                   qels_prmtv **out) {
  // The length reaches a custom dictionary builder; the default list dictionary drops it, so there
  // the result equals that of `qels_prmtv_object`.
  return make_container<QELS_TYPE_OBJECT, length_hint>(lib, QELS_TYPE_NULL, length, out);
}
QELS_API qels_result qels_prmtv_object_with_length_and_type(qels_library *lib,
                                                            qels_prmtv_type item_type,
                                                            uint32_t length, qels_prmtv **out) {
  return make_container<QELS_TYPE_OBJECT, length_and_size_hints>(lib, raw_type(item_type), length,
                                                                 out);
}
QELS_API qels_result qels_prmtv_is_object(const qels_prmtv *value, qels_bool *out) {
  return write_type_test(value, QELS_TYPE_OBJECT, out);
}

QELS_API qels_result qels_prmtv_object_get_length(const qels_prmtv *object, uint32_t *out) {
  if (!is_object(object) || out == nullptr) return QELS_ERROR;
  qels_glue_dict *glue = dict_glue(object);
  return glue->get_length(glue, out);
}
QELS_API qels_result qels_prmtv_object_get(const qels_prmtv *object, uint32_t key_length,
                                           const char *key, qels_prmtv **out) {
  // A null key is refused even with a key length of 0, so an empty key needs a non-null pointer.
  if (!is_object(object) || key == nullptr || out == nullptr) return QELS_ERROR;
  qels_glue_dict *glue = dict_glue(object);
  return lend_item(out, [=](void **item) { return glue->get(glue, key_length, key, item); });
}
QELS_API qels_result qels_prmtv_object_set(qels_prmtv *object, uint32_t key_length, const char *key,
                                           qels_prmtv *value) {
  if (!is_object(object) || key == nullptr || value == nullptr || value == object)
    return QELS_ERROR;
  qels_glue_dict *glue = dict_glue_to_fill(object);
  // The previous marker is saved, not assumed null. If the dictionary's work leads to another set
  // on this thread, that inner call restores the outer value on return and the outer one stays
  // protected.
  const qels_prmtv *outer = t_value_being_set;
  t_value_being_set = value;
  // Suppose key "a" holds value v and v is set under "a" again. The dictionary releases its old
  // item, the callback sees that v is the marker and returns, and the entry still refers to a live
  // v.
  const qels_result result = glue->set(glue, key_length, key, value);
  // Restored whether or not the set succeeded. A marker left behind would make later releases of
  // that value on this thread do nothing.
  t_value_being_set = outer;
  return result;
}
QELS_API qels_result qels_prmtv_object_delete(qels_prmtv *object, uint32_t key_length,
                                              const char *key) {
  if (!is_object(object) || key == nullptr) return QELS_ERROR;
  // As with array deletes, an object on the shared container is not given one of its own; its
  // table simply refuses.
  qels_glue_dict *glue = dict_glue(object);
  return glue->delete_(glue, key_length, key);
}

QELS_API qels_result qels_prmtv_object_iterate(const qels_prmtv *object,
                                               qels_object_iterator **out) {
  if (!is_object(object) || out == nullptr) return QELS_ERROR;
  auto *iterator = new_iterator<qels_object_iterator>(object);
  qels_glue_dict *glue = dict_glue(object);
  glue->iterate(glue, &iterator->glue_iterator);
  *out = iterator;
  return QELS_OK;
}
QELS_API qels_result qels_object_iterator_next(qels_object_iterator *iterator) {
  if (iterator == nullptr) return QELS_ERROR;
  return iterator->glue_iterator->next(iterator->glue_iterator);
}
QELS_API qels_result qels_object_iterator_get_key_length(qels_object_iterator *iterator,
                                                         uint32_t *out) {
  if (iterator == nullptr || out == nullptr) return QELS_ERROR;
  return iterator->glue_iterator->get_key_length(iterator->glue_iterator, out);
}
QELS_API qels_result qels_object_iterator_copy_key(qels_object_iterator *iterator,
                                                   char *destination) {
  if (iterator == nullptr || destination == nullptr) return QELS_ERROR;
  return iterator->glue_iterator->copy_key(iterator->glue_iterator, destination);
}
QELS_API qels_result qels_object_iterator_get_value(qels_object_iterator *iterator,
                                                    qels_prmtv **out) {
  if (iterator == nullptr || out == nullptr) return QELS_ERROR;
  qels_glue_dict_iterator *glue = iterator->glue_iterator;
  return lend_item(out, [glue](void **item) { return glue->get_value(glue, item); });
}
QELS_API qels_result qels_object_iterator_free(qels_object_iterator **iterator) {
  if (iterator == nullptr || *iterator == nullptr) return QELS_ERROR;
  qels_object_iterator *released = *iterator;
  if (released->glue_iterator != nullptr) released->glue_iterator->free(&released->glue_iterator);
  free_caller_block(released->container->lib, released);
  *iterator = nullptr;
  return QELS_OK;
}

}  // extern "C"
