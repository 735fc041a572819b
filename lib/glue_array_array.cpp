// The default growable array container: a contiguous block of item pointers that grows by
// capacity * 3 + 2 and shrinks back by the inverse step, so that a run of adds and deletes
// around one boundary does not reallocate every time.
//
// The container, its state and the first kInitialCapacity item slots share one block: most
// arrays are small, and for them that one allocation is all there is. Item slots move to a
// block of their own only when the capacity grows past the inline ones.
//
// Forms that only the value layer makes share the block and the functions: arrays with
// exactly as many inline slots as the parser expects items; uniform arrays, which hold one item
// (a shared constant) many times as a count until another item arrives; and packed arrays,
// which hold numbers of one type until records of them are asked for.
//
// Reads may run on many threads at once: no read changes the state, and an iterator's records
// come from alloc_f itself, never from an arena, which serves one thread at a time.

#include "qelsc/glue_array_array.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/packed_numbers.hpp"
#include "internal/prmtv_record.hpp"
#include "qelsc/prmtv_container.h"

namespace {

using qels::internal::alloc_array;
using qels::internal::alloc_caller_block;
using qels::internal::alloc_one;
using qels::internal::free_block;
using qels::internal::free_caller_block;

using builder_state = qels_glue_array_array_builder_state;
using array_state = qels_glue_array_array;
using iterator_state = qels_glue_array_array_iterator_state;

constexpr std::uint32_t kInitialCapacity = 10;
constexpr std::uint32_t kGrowthFactor = 3;
constexpr std::uint32_t kGrowthAddend = 2;
constexpr std::uint32_t kBeforeFirst = 0xFFFFFFFF;

static_assert(offsetof(builder_state, value_free) == 0);
static_assert(offsetof(builder_state, have_length) < offsetof(builder_state, length));
static_assert(offsetof(array_state, length) == 0);
static_assert(offsetof(array_state, capacity) < offsetof(array_state, items));
static_assert(offsetof(array_state, items) < offsetof(array_state, value_free));
static_assert(offsetof(iterator_state, array) < offsetof(iterator_state, index));

array_state *state_of(qels_glue_array *array) noexcept {
  return static_cast<array_state *>(array->userdata);
}

using qels::internal::glue_placement;
using array_block = qels::internal::default_array_block;
using qels::internal::uniform_array_state;
static_assert(qels::internal::default_array_inline_slots == kInitialCapacity);
static_assert(offsetof(array_block, glue) == 0);
static_assert(sizeof(uniform_array_state) <= sizeof(array_state));
static_assert(sizeof(qels::internal::packed_array_state) <= sizeof(array_state));

array_block *block_of(array_state *state) noexcept {
  return reinterpret_cast<array_block *>(reinterpret_cast<char *>(state) -
                                         offsetof(array_block, state));
}

// The inline slots of the block a state lives in.
void **inline_items_of(array_state *state) noexcept { return block_of(state)->inline_items; }

// The value record in front of an embedded container's block.
qels::internal::prmtv_array_record *record_in_front(array_block *block) noexcept {
  using with_glue = qels::internal::prmtv_array_with_glue;
  return &reinterpret_cast<with_glue *>(reinterpret_cast<char *>(block) - offsetof(with_glue, glue))
              ->record;
}

// How many item slots the block holds: a block of its own holds the builders' ten; an
// embedded one as many as its value record notes.
std::uint32_t inline_slots_of(array_state *state) noexcept {
  array_block *block = block_of(state);
  if (block->glue.free == qels_glue_array_array_free) return kInitialCapacity;
  return record_in_front(block)->inline_slots;
}

// Whether the items sit in the block's inline slots. The address alone does not tell: a block
// without inline slots ends where the next record of an arena may begin, and that record may
// be this array's own slot block.
bool items_are_inline(array_state *state) noexcept {
  return inline_slots_of(state) != 0 && state->items == inline_items_of(state);
}

// The next capacity up, saturating at the largest count a 32-bit length can reach.
constexpr std::uint32_t grown_capacity(std::uint32_t capacity) noexcept {
  const std::uint64_t grown = static_cast<std::uint64_t>(capacity) * kGrowthFactor + kGrowthAddend;
  return grown > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(grown);
}

static_assert(grown_capacity(10) == 32 && grown_capacity(32) == 98 && grown_capacity(98) == 296);
static_assert(grown_capacity(UINT32_MAX / 3) == UINT32_MAX);
static_assert(grown_capacity(UINT32_MAX) == UINT32_MAX);

// Moves the used pointers into `capacity` slots: the inline ones when they suffice, else a
// fresh block.
void reallocate(const qels_library *lib, array_state *state, std::uint32_t capacity) noexcept {
  void **inline_items = inline_items_of(state);
  void **items =
      capacity <= inline_slots_of(state) ? inline_items : alloc_array<void *>(lib, capacity);
  if (items != state->items) {
    if (state->length != 0) std::memcpy(items, state->items, state->length * sizeof(void *));
    if (!items_are_inline(state)) free_block(lib, state->items);
  }
  state->items = items;
  state->capacity = capacity;
}

void release(const array_state *state, void *item) noexcept {
  if (state->value_free != nullptr) state->value_free(item);
}

// Releases every item and the slots block; the container's own block goes too unless it is
// embedded in another.
template <glue_placement Placement>
qels_result free_array(qels_glue_array **array) noexcept {
  const qels_library *lib = (*array)->lib;
  array_state *state = state_of(*array);
  // The items of an array value are values: a scalar or a text goes at once, without the
  // calls through the release callback.
  if (state->value_free == qels_prmtv_glue_item_free) {
    for (std::uint32_t i = 0; i < state->length; ++i) {
      auto *item = static_cast<qels_prmtv *>(state->items[i]);
      if (!qels::internal::release_leaf_value(item)) qels_prmtv_glue_item_free(item);
    }
  } else {
    for (std::uint32_t i = 0; i < state->length; ++i) release(state, state->items[i]);
  }
  if (!items_are_inline(state)) free_block(lib, state->items);
  if constexpr (Placement == glue_placement::own_block)
    free_block(lib, *array);  // state and inline slots share its block
  *array = nullptr;
  return QELS_OK;
}

}  // namespace

extern "C" {

QELS_API qels_result qels_glue_array_array_builder_new(qels_library *lib,
                                                       qels_glue_array_builder **out) {
  auto *builder = alloc_one<qels_glue_array_builder>(lib);
  auto *state = alloc_one<builder_state>(lib);
  *state = builder_state{nullptr, 0, 0};
  *builder = qels_glue_array_builder{
      lib,
      state,
      qels_glue_array_array_builder_free,
      qels_glue_array_array_builder_set_value_free,
      qels_glue_array_array_builder_set_length,
      qels_glue_array_array_builder_set_item_size,
      qels_glue_array_array_builder_build,
  };
  *out = builder;
  return QELS_OK;
}

QELS_API qels_result qels_glue_array_array_builder_free(qels_glue_array_builder **builder) {
  const qels_library *lib = (*builder)->lib;
  free_block(lib, (*builder)->userdata);
  free_block(lib, *builder);
  *builder = nullptr;
  return QELS_OK;
}

QELS_API qels_result qels_glue_array_array_builder_set_value_free(qels_glue_array_builder *builder,
                                                                  qels_glue_value_free value_free) {
  static_cast<builder_state *>(builder->userdata)->value_free = value_free;
  return QELS_OK;
}

QELS_API qels_result qels_glue_array_array_builder_set_length(qels_glue_array_builder *builder,
                                                              std::uint32_t length) {
  auto *state = static_cast<builder_state *>(builder->userdata);
  state->have_length = 1;
  state->length = length;
  return QELS_OK;
}

QELS_API qels_result qels_glue_array_array_builder_set_item_size(qels_glue_array_builder *,
                                                                 std::uint32_t) {
  return QELS_OK;
}

QELS_API qels_result qels_glue_array_array_builder_build(qels_glue_array_builder *builder,
                                                         qels_glue_array **out) {
  const auto *settings = static_cast<const builder_state *>(builder->userdata);
  qels_library *lib = builder->lib;
  *out = qels::internal::init_default_array(alloc_one<array_block>(lib), lib, settings->value_free,
                                            settings->have_length == 1, settings->length,
                                            glue_placement::own_block);
  return QELS_OK;
}

}  // extern "C"

namespace {

// The operation table of a default array, but for its data fields.
template <glue_placement Placement>
constexpr qels_glue_array kArrayTable{
    nullptr,
    nullptr,
    Placement == glue_placement::own_block ? qels_glue_array_array_free
                                           : free_array<glue_placement::embedded>,
    qels_glue_array_array_get_length,
    qels_glue_array_array_get_first,
    qels_glue_array_array_get_last,
    qels_glue_array_array_get_at,
    qels_glue_array_array_add_first,
    qels_glue_array_array_add_last,
    qels_glue_array_array_add_at,
    qels_glue_array_array_delete_first,
    qels_glue_array_array_delete_last,
    qels_glue_array_array_delete_at,
    qels_glue_array_array_iterate,
};

// A default array of `capacity` slots in `block`, which holds `inline_slots` of them.
qels_glue_array *init_array(array_block *block, qels_library *lib, qels_glue_value_free value_free,
                            std::uint32_t capacity, std::uint32_t inline_slots,
                            glue_placement placement) noexcept {
  if (placement == glue_placement::embedded) record_in_front(block)->inline_slots = inline_slots;
  void **items =
      capacity <= inline_slots ? block->inline_items : alloc_array<void *>(lib, capacity);
  block->state = array_state{0, capacity, items, value_free};

  // One copy of a constant table, which costs less than a store of each operation's address.
  qels_glue_array *array = &block->glue;
  *array = placement == glue_placement::own_block ? kArrayTable<glue_placement::own_block>
                                                  : kArrayTable<glue_placement::embedded>;
  array->lib = lib;
  array->userdata = &block->state;
  return array;
}

// ---- uniform arrays ----
// Every operation is what the default array holding `length` times `item` would do; only an
// add of another item needs real slots, and it gets them by turning the array into that
// default array first.

uniform_array_state *uniform_of(qels_glue_array *array) noexcept {
  return static_cast<uniform_array_state *>(array->userdata);
}

// The uniform array as the default array it stands for, in place, with room for one more item
// (the add that made it necessary). The table is rewritten, so later calls go to the default
// functions; the value's block, which the glue is embedded in, stays where it is.
void make_slots(qels_glue_array *array) noexcept {
  auto *block = reinterpret_cast<array_block *>(array);
  const uniform_array_state uniform = block->uniform;
  init_array(block, array->lib, uniform.value_free, uniform.length + 1, 0,
             glue_placement::embedded);
  std::fill_n(block->state.items, uniform.length, uniform.item);
  block->state.length = uniform.length;
}

qels_result uniform_free(qels_glue_array **array) noexcept {
  *array = nullptr;  // nothing to release: the item is a constant, the block the value's
  return QELS_OK;
}
qels_result uniform_get_length(qels_glue_array *array, std::uint32_t *out) noexcept {
  *out = uniform_of(array)->length;
  return QELS_OK;
}
qels_result uniform_get_at(qels_glue_array *array, std::uint32_t index, void **out) noexcept {
  const uniform_array_state *uniform = uniform_of(array);
  if (index >= uniform->length) return QELS_ERROR;
  *out = uniform->item;
  return QELS_OK;
}
qels_result uniform_get_first(qels_glue_array *array, void **out) noexcept {
  return uniform_get_at(array, 0, out);
}
qels_result uniform_get_last(qels_glue_array *array, void **out) noexcept {
  const std::uint32_t length = uniform_of(array)->length;
  if (length == 0) return QELS_ERROR;
  return uniform_get_at(array, length - 1, out);
}
qels_result uniform_add_at(qels_glue_array *array, std::uint32_t index, void *item) noexcept {
  uniform_array_state *uniform = uniform_of(array);
  if (index > uniform->length || uniform->length == UINT32_MAX) return QELS_ERROR;
  if (item != uniform->item) {
    make_slots(array);
    return array->add_at(array, index, item);
  }
  ++uniform->length;
  return QELS_OK;
}
qels_result uniform_add_first(qels_glue_array *array, void *item) noexcept {
  return uniform_add_at(array, 0, item);
}
qels_result uniform_add_last(qels_glue_array *array, void *item) noexcept {
  return uniform_add_at(array, uniform_of(array)->length, item);
}
qels_result uniform_delete_at(qels_glue_array *array, std::uint32_t index) noexcept {
  uniform_array_state *uniform = uniform_of(array);
  if (index >= uniform->length) return QELS_ERROR;
  --uniform->length;
  return QELS_OK;
}
qels_result uniform_delete_first(qels_glue_array *array) noexcept {
  return uniform_delete_at(array, 0);
}
qels_result uniform_delete_last(qels_glue_array *array) noexcept {
  const std::uint32_t length = uniform_of(array)->length;
  if (length == 0) return QELS_ERROR;
  return uniform_delete_at(array, length - 1);
}

// The iterator of the uniform and packed arrays keeps its position and asks its array for
// everything else, through the array's table: it goes on working when the array gets slots or
// records.
struct position_iterator {
  qels_glue_array_iterator table;
  std::uint32_t index;
};
static_assert(offsetof(position_iterator, table) == 0);

qels_result position_iterator_free(qels_glue_array_iterator **iterator) noexcept {
  free_caller_block((*iterator)->owner->lib, *iterator);
  *iterator = nullptr;
  return QELS_OK;
}
qels_result position_iterator_next(qels_glue_array_iterator *iterator) noexcept {
  auto *position = reinterpret_cast<position_iterator *>(iterator);
  ++position->index;  // unsigned: one before position 0 wraps to 0
  qels_glue_array *array = iterator->owner;
  std::uint32_t length = 0;
  array->get_length(array, &length);
  return position->index < length ? QELS_OK : QELS_ERROR;
}
qels_result position_iterator_get(qels_glue_array_iterator *iterator, void **out) noexcept {
  qels_glue_array *array = iterator->owner;
  return array->get_at(array, reinterpret_cast<position_iterator *>(iterator)->index, out);
}
qels_result iterate_by_position(qels_glue_array *array, qels_glue_array_iterator **out) noexcept {
  auto *iterator =
      ::new (alloc_caller_block(array->lib, sizeof(position_iterator))) position_iterator{
          {array, nullptr, position_iterator_free, position_iterator_next, position_iterator_get},
          kBeforeFirst};
  *out = &iterator->table;
  return QELS_OK;
}

// ---- packed arrays ----
// Every operation is what the default array holding records of the numbers would do. Records
// are only made when one is asked for, and then for every number at once, in one block
// (packed_records); the array's reads may run on many threads, so the records come from alloc_f
// itself and are published with one atomic exchange, the first thread's winning. From then on
// the records, which a caller may change through the scalar setters, are the items; the numbers
// are no longer read.

}  // namespace

struct qels::internal::packed_records {
  void **items;  // the items, in order: records made here, or values added later
  std::uint32_t length;
  std::uint32_t capacity;
  char *made;  // the records made from the numbers, back to back
  std::uint64_t made_bytes;
};

namespace {

using qels::internal::packed_array_state;
using qels::internal::packed_block;
using qels::internal::packed_records;
using qels::internal::packed_width;

packed_array_state *packed_of(qels_glue_array *array) noexcept {
  return static_cast<packed_array_state *>(array->userdata);
}

packed_records *published_records(const packed_array_state *packed) noexcept {
  return __atomic_load_n(&packed->records, __ATOMIC_ACQUIRE);
}

template <typename T>
packed_records *make_records(qels_library *lib, const packed_array_state *packed) noexcept {
  using record = qels::internal::prmtv_scalar_record<T>;
  const std::uint32_t length = packed->length;
  auto *records = ::new (alloc_caller_block(lib, sizeof(packed_records)))
      packed_records{nullptr, length, length, nullptr, std::uint64_t{length} * sizeof(record)};
  if (length == 0) return records;
  records->items = static_cast<void **>(alloc_caller_block(lib, std::uint64_t{length} * 8));
  records->made = static_cast<char *>(alloc_caller_block(lib, records->made_bytes));
  const auto *numbers = static_cast<const T *>(qels::internal::numbers_of(packed->block));
  const auto type = static_cast<qels_prmtv_type>(packed->type);
  for (std::uint32_t i = 0; i < length; ++i)
    records->items[i] = ::new (records->made + i * sizeof(record)) record{lib, type, numbers[i]};
  return records;
}

void free_records(const qels_library *lib, packed_records *records) noexcept {
  if (records->items != nullptr) free_caller_block(lib, records->items);
  if (records->made != nullptr) free_caller_block(lib, records->made);
  free_caller_block(lib, records);
}

// The records of the array, made now if they are not yet.
packed_records *records_for(qels_glue_array *array) noexcept {
  packed_array_state *packed = packed_of(array);
  if (packed_records *records = published_records(packed)) return records;
  packed_records *made = qels::internal::with_number_type(packed->type, [&](auto number) {
    return make_records<decltype(number)>(array->lib, packed);
  });
  packed_records *expected = nullptr;
  if (__atomic_compare_exchange_n(&packed->records, &expected, made, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE))
    return made;
  free_records(array->lib, made);  // another thread published its records first
  return expected;
}

bool made_here(const packed_records *records, const void *item) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(item);
  const auto begin = reinterpret_cast<std::uintptr_t>(records->made);
  return records->made != nullptr && at >= begin && at - begin < records->made_bytes;
}

// Releases an item the records hold: a record made here goes with their block.
void release_record(const packed_records *records, void *item) noexcept {
  if (!made_here(records, item)) qels_prmtv_glue_item_free(item);
}

// Where the numbers of a packed array lie when they share the value's block (see
// init_packed_array): right behind its container.
packed_block *block_behind(qels_glue_array *array) noexcept {
  return reinterpret_cast<packed_block *>(reinterpret_cast<char *>(array) +
                                          qels::internal::default_array_block_bytes(0));
}

// Releases the numbers' block, unless it lies in the value's block; from then on the numbers
// are in a block of their own.
void free_numbers(qels_glue_array *array) noexcept {
  packed_array_state *packed = packed_of(array);
  if (packed->block != nullptr && packed->block_in_value == 0)
    free_block(array->lib, packed->block);
  packed->block_in_value = 0;
}

qels_result packed_free(qels_glue_array **array) noexcept {
  const qels_library *lib = (*array)->lib;
  packed_array_state *packed = packed_of(*array);
  if (packed_records *records = published_records(packed)) {
    for (std::uint32_t i = 0; i < records->length; ++i) release_record(records, records->items[i]);
    free_records(lib, records);
  }
  free_numbers(*array);
  *array = nullptr;  // the glue itself is embedded in the value's block
  return QELS_OK;
}

qels_result packed_get_length(qels_glue_array *array, std::uint32_t *out) noexcept {
  const packed_array_state *packed = packed_of(array);
  const packed_records *records = published_records(packed);
  *out = records != nullptr ? records->length : packed->length;
  return QELS_OK;
}
qels_result packed_get_at(qels_glue_array *array, std::uint32_t index, void **out) noexcept {
  std::uint32_t length = 0;
  packed_get_length(array, &length);
  if (index >= length) return QELS_ERROR;
  *out = records_for(array)->items[index];
  return QELS_OK;
}
qels_result packed_get_first(qels_glue_array *array, void **out) noexcept {
  return packed_get_at(array, 0, out);
}
qels_result packed_get_last(qels_glue_array *array, void **out) noexcept {
  std::uint32_t length = 0;
  packed_get_length(array, &length);
  if (length == 0) return QELS_ERROR;
  return packed_get_at(array, length - 1, out);
}

// An add goes to the records (made first): the value added is the item from then on, as the
// caller may keep using it.
qels_result packed_add_at(qels_glue_array *array, std::uint32_t index, void *item) noexcept {
  packed_records *records = records_for(array);
  if (index > records->length || records->length == UINT32_MAX) return QELS_ERROR;
  if (records->length == records->capacity) {
    const qels_library *lib = array->lib;
    const std::uint32_t capacity = grown_capacity(records->capacity);
    auto **items = static_cast<void **>(alloc_caller_block(lib, std::uint64_t{capacity} * 8));
    if (records->length != 0) std::memcpy(items, records->items, records->length * sizeof(void *));
    if (records->items != nullptr) free_caller_block(lib, records->items);
    records->items = items;
    records->capacity = capacity;
  }
  void **slot = records->items + index;
  std::memmove(slot + 1, slot, static_cast<std::size_t>(records->length - index) * sizeof(void *));
  *slot = item;
  ++records->length;
  return QELS_OK;
}
qels_result packed_add_first(qels_glue_array *array, void *item) noexcept {
  return packed_add_at(array, 0, item);
}
qels_result packed_add_last(qels_glue_array *array, void *item) noexcept {
  std::uint32_t length = 0;
  packed_get_length(array, &length);
  return packed_add_at(array, length, item);
}

// A delete keeps the numbers packed while no record has been made.
qels_result packed_delete_at(qels_glue_array *array, std::uint32_t index) noexcept {
  packed_array_state *packed = packed_of(array);
  if (packed_records *records = published_records(packed)) {
    if (index >= records->length) return QELS_ERROR;
    void **slot = records->items + index;
    release_record(records, *slot);
    std::memmove(slot, slot + 1,
                 static_cast<std::size_t>(records->length - index - 1) * sizeof(void *));
    --records->length;
    return QELS_OK;
  }
  if (index >= packed->length) return QELS_ERROR;
  const std::uint32_t width = packed_width(packed->type);
  auto *numbers = static_cast<char *>(qels::internal::numbers_of(packed->block));
  std::memmove(numbers + std::size_t{index} * width, numbers + (std::size_t{index} + 1) * width,
               static_cast<std::size_t>(packed->length - index - 1) * width);
  --packed->length;
  return QELS_OK;
}
qels_result packed_delete_first(qels_glue_array *array) noexcept {
  return packed_delete_at(array, 0);
}
qels_result packed_delete_last(qels_glue_array *array) noexcept {
  std::uint32_t length = 0;
  packed_get_length(array, &length);
  if (length == 0) return QELS_ERROR;
  return packed_delete_at(array, length - 1);
}

// Room for `more` numbers behind the ones there. The block grows fourfold at least, but not
// past the `announced` count of the array when it holds that many: few blocks are made and
// copied while a large array arrives in chunks, and the last one has the exact size. Only
// called while no record has been made.
void *packed_room(qels_glue_array *array, std::uint32_t more,
                  std::uint32_t announced = UINT32_MAX) noexcept {
  packed_array_state *packed = packed_of(array);
  const std::uint64_t needed = std::uint64_t{packed->length} + more;
  if (needed > UINT32_MAX) return nullptr;
  const std::uint32_t width = packed_width(packed->type);
  const std::uint64_t capacity = packed->block != nullptr ? packed->block->capacity : 0;
  if (needed > capacity) {
    const std::uint64_t grown = std::max(needed, std::min<std::uint64_t>(announced, capacity * 4));
    auto *block = static_cast<packed_block *>(
        qels::internal::alloc_bytes(array->lib, sizeof(packed_block) + grown * width));
    block->capacity = grown;
    if (packed->block != nullptr) {
      if (packed->length != 0)
        std::memcpy(qels::internal::numbers_of(block), qels::internal::numbers_of(packed->block),
                    std::size_t{packed->length} * width);
      free_numbers(array);
    }
    packed->block = block;
  }
  return static_cast<char *>(qels::internal::numbers_of(packed->block)) +
         std::size_t{packed->length} * width;
}

}  // namespace

void qels::internal::copy_swapped(std::uint32_t type, void *to, const void *from,
                                  std::size_t count) noexcept {
  switch (packed_width(type)) {
    case 1:
      copy_swapped<1>(to, from, count);
      break;
    case 2:
      copy_swapped<2>(to, from, count);
      break;
    case 4:
      copy_swapped<4>(to, from, count);
      break;
    default:
      copy_swapped<8>(to, from, count);
      break;
  }
}

qels_glue_array *qels::internal::init_packed_array(array_block *block, qels_library *lib,
                                                   std::uint32_t type, std::uint32_t capacity,
                                                   bool numbers_behind) noexcept {
  record_in_front(block)->inline_slots = 0;
  block->packed = packed_array_state{nullptr, nullptr, 0, static_cast<std::uint16_t>(type),
                                     static_cast<std::uint16_t>(numbers_behind ? 1 : 0)};
  qels_glue_array *array = &block->glue;
  *array = qels_glue_array{
      lib,
      &block->packed,
      packed_free,
      packed_get_length,
      packed_get_first,
      packed_get_last,
      packed_get_at,
      packed_add_first,
      packed_add_last,
      packed_add_at,
      packed_delete_first,
      packed_delete_last,
      packed_delete_at,
      iterate_by_position,
  };
  if (numbers_behind) {
    block->packed.block = block_behind(array);
    block->packed.block->capacity = capacity;
  } else if (capacity != 0) {
    packed_room(array, capacity);
  }
  return array;
}

const packed_array_state *qels::internal::packed_numbers_state(
    const qels_glue_array *glue) noexcept {
  if (glue->get_length != packed_get_length) return nullptr;
  const auto *packed = static_cast<const packed_array_state *>(glue->userdata);
  return published_records(packed) == nullptr ? packed : nullptr;
}

bool qels::internal::packed_append_wire(qels_glue_array *glue, const std::uint8_t *wire,
                                        std::uint32_t count, std::uint32_t announced) noexcept {
  void *room = packed_room(glue, count, announced);
  if (room == nullptr) return false;
  packed_array_state *packed = packed_of(glue);
  copy_swapped(packed->type, room, wire, count);
  packed->length += count;
  return true;
}

bool qels::internal::packed_append_native(qels_glue_array *glue, const void *numbers,
                                          std::uint32_t count) noexcept {
  void *room = packed_room(glue, count);
  if (room == nullptr) return false;
  packed_array_state *packed = packed_of(glue);
  if (count != 0) std::memcpy(room, numbers, std::size_t{count} * packed_width(packed->type));
  packed->length += count;
  return true;
}

bool qels::internal::packed_take_item(qels_glue_array *glue, qels_prmtv *item,
                                      std::uint32_t announced) noexcept {
  packed_array_state *packed = packed_of(glue);
  if (raw_type(item) != packed->type) return false;
  void *room = packed_room(glue, 1, announced);
  if (room == nullptr) return false;
  with_number_type(packed->type, [&](auto number) {
    using T = decltype(number);
    const T value = record_of<prmtv_scalar_record<T>>(item)->value;
    std::memcpy(room, &value, sizeof value);
  });
  ++packed->length;
  qels::internal::must(qels_prmtv_free(&item));
  return true;
}

namespace {}  // namespace

qels_glue_array *qels::internal::init_default_array(array_block *block, qels_library *lib,
                                                    qels_glue_value_free value_free,
                                                    bool have_length, std::uint32_t length,
                                                    glue_placement placement) noexcept {
  std::uint32_t capacity = kInitialCapacity;
  if (have_length && length > kInitialCapacity)
    capacity = length;  // the parser bounds the hints it takes from input
  return init_array(block, lib, value_free, capacity, kInitialCapacity, placement);
}

qels_glue_array *qels::internal::init_sized_array(array_block *block, qels_library *lib,
                                                  qels_glue_value_free value_free,
                                                  std::uint32_t capacity,
                                                  std::uint32_t inline_slots,
                                                  glue_placement placement) noexcept {
  return init_array(block, lib, value_free, capacity, inline_slots, placement);
}

qels_glue_array *qels::internal::init_uniform_array(array_block *block, qels_library *lib,
                                                    qels_glue_value_free value_free,
                                                    void *item) noexcept {
  record_in_front(block)->inline_slots = 0;
  block->uniform = uniform_array_state{item, value_free, 0};
  qels_glue_array *array = &block->glue;
  *array = qels_glue_array{
      lib,
      &block->uniform,
      uniform_free,
      uniform_get_length,
      uniform_get_first,
      uniform_get_last,
      uniform_get_at,
      uniform_add_first,
      uniform_add_last,
      uniform_add_at,
      uniform_delete_first,
      uniform_delete_last,
      uniform_delete_at,
      iterate_by_position,
  };
  return array;
}

extern "C" {

QELS_API qels_result qels_glue_array_array_free(qels_glue_array **array) {
  return free_array<glue_placement::own_block>(array);
}

QELS_API qels_result qels_glue_array_array_get_length(qels_glue_array *array, std::uint32_t *out) {
  *out = state_of(array)->length;
  return QELS_OK;
}

QELS_API qels_result qels_glue_array_array_get_first(qels_glue_array *array, void **out) {
  return qels_glue_array_array_get_at(array, 0, out);
}

QELS_API qels_result qels_glue_array_array_get_last(qels_glue_array *array, void **out) {
  const array_state *state = state_of(array);
  if (state->length == 0) return QELS_ERROR;
  return qels_glue_array_array_get_at(array, state->length - 1, out);
}

QELS_API qels_result qels_glue_array_array_get_at(qels_glue_array *array, std::uint32_t index,
                                                  void **out) {
  const array_state *state = state_of(array);
  if (index >= state->length) return QELS_ERROR;
  *out = state->items[index];
  return QELS_OK;
}

QELS_API qels_result qels_glue_array_array_add_first(qels_glue_array *array, void *item) {
  return qels_glue_array_array_add_at(array, 0, item);
}

QELS_API qels_result qels_glue_array_array_add_last(qels_glue_array *array, void *item) {
  array_state *state = state_of(array);
  if (state->length < state->capacity) {
    // Room at the end: nothing to move or grow.
    state->items[state->length++] = item;
    return QELS_OK;
  }
  return qels_glue_array_array_add_at(array, state->length, item);
}

QELS_API qels_result qels_glue_array_array_add_at(qels_glue_array *array, std::uint32_t index,
                                                  void *item) {
  array_state *state = state_of(array);
  if (index > state->length) return QELS_ERROR;
  if (qels_glue_array_array_expand_if_needed(array) != QELS_OK) return QELS_ERROR;
  void **slot = state->items + index;
  std::memmove(slot + 1, slot, static_cast<std::size_t>(state->length - index) * sizeof(void *));
  *slot = item;
  ++state->length;
  return QELS_OK;
}

QELS_API qels_result qels_glue_array_array_delete_first(qels_glue_array *array) {
  return qels_glue_array_array_delete_at(array, 0);
}

QELS_API qels_result qels_glue_array_array_delete_last(qels_glue_array *array) {
  const array_state *state = state_of(array);
  if (state->length == 0) return QELS_ERROR;
  return qels_glue_array_array_delete_at(array, state->length - 1);
}

QELS_API qels_result qels_glue_array_array_delete_at(qels_glue_array *array, std::uint32_t index) {
  array_state *state = state_of(array);
  if (index >= state->length) return QELS_ERROR;
  void **slot = state->items + index;
  release(state, *slot);
  std::memmove(slot, slot + 1,
               static_cast<std::size_t>(state->length - index - 1) * sizeof(void *));
  --state->length;
  qels::internal::must(qels_glue_array_array_shrink_if_needed(array));
  return QELS_OK;
}

QELS_API qels_result qels_glue_array_array_iterate(qels_glue_array *array,
                                                   qels_glue_array_iterator **out) {
  const qels_library *lib = array->lib;
  auto *state = ::new (alloc_caller_block(lib, sizeof(iterator_state)))
      iterator_state{state_of(array), kBeforeFirst};
  auto *iterator =
      ::new (alloc_caller_block(lib, sizeof(qels_glue_array_iterator))) qels_glue_array_iterator{
          array,
          state,
          qels_glue_array_array_iterator_free,
          qels_glue_array_array_iterator_next,
          qels_glue_array_array_iterator_get,
      };
  *out = iterator;
  return QELS_OK;
}

QELS_API qels_result qels_glue_array_array_iterator_free(qels_glue_array_iterator **iterator) {
  const qels_library *lib = (*iterator)->owner->lib;
  free_caller_block(lib, (*iterator)->userdata);
  free_caller_block(lib, *iterator);
  *iterator = nullptr;
  return QELS_OK;
}

QELS_API qels_result qels_glue_array_array_iterator_next(qels_glue_array_iterator *iterator) {
  auto *state = static_cast<iterator_state *>(iterator->userdata);
  ++state->index;  // unsigned: one before position 0 wraps to 0
  return state->index < state->array->length ? QELS_OK : QELS_ERROR;
}

QELS_API qels_result qels_glue_array_array_iterator_get(qels_glue_array_iterator *iterator,
                                                        void **out) {
  const auto *state = static_cast<const iterator_state *>(iterator->userdata);
  if (state->index >= state->array->length) return QELS_ERROR;
  *out = state->array->items[state->index];
  return QELS_OK;
}

QELS_API qels_result qels_glue_array_array_expand_if_needed(qels_glue_array *array) {
  array_state *state = state_of(array);
  if (state->length < state->capacity) return QELS_OK;
  // Growth saturates at UINT32_MAX slots; a full array of that size has no room left.
  if (state->capacity == UINT32_MAX) return QELS_ERROR;
  reallocate(array->lib, state, grown_capacity(state->capacity));
  return QELS_OK;
}

QELS_API qels_result qels_glue_array_array_shrink_if_needed(qels_glue_array *array) {
  array_state *state = state_of(array);
  const std::uint64_t threshold =
      static_cast<std::uint64_t>(state->length) * kGrowthFactor + kGrowthAddend;
  if (state->capacity > kInitialCapacity && state->capacity >= threshold)
    reallocate(array->lib, state, (state->capacity - kGrowthAddend) / kGrowthFactor);
  return QELS_OK;
}

}  // extern "C"
