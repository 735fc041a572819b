// The default list dictionary: a sorted ring of members around one sentinel item. It favours
// the small objects UBJSON documents are mostly made of: while a dictionary is small every
// operation is a short linear walk, and since parsed objects usually arrive with their keys
// already ascending, set looks at the last member before walking from the front.
//
// A large dictionary finds members and insertion points through an index beside the ring,
// built the first time a search of a dictionary of kIndexThreshold members or more needs one
// (keys arriving in order never need one). The index is a sorted sequence of blocks of member
// pointers; every block is found by binary search over the blocks' first members, then the
// member within the block. The ring stays what it is: iteration, the writer's walk and every
// result are the same with or without an index, only the number of comparisons changes.
//
// Reads may run on many threads at once (see "sharing the index" below): get, get_length and
// iteration change nothing that another reader sees, and an iterator's records come from
// alloc_f itself, never from an arena.
//
// The dictionary, its state and the sentinel share one block, and every member keeps its key
// copy in its own block right behind it: one allocation per dictionary and one per member. The
// dictionary of an object value that the parser made with room for its members (member_room)
// cuts its member blocks from that room while it lasts.

#include "qelsc/glue_dict_list.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "internal/alloc.hpp"
#include "internal/dict_list.hpp"
#include "internal/prmtv_record.hpp"
#include "qelsc/prmtv_container.h"

namespace {

using qels::internal::alloc_array;
using qels::internal::alloc_bytes;
using qels::internal::alloc_caller_block;
using qels::internal::alloc_one;
using qels::internal::compare_keys;
using qels::internal::free_block;
using qels::internal::free_caller_block;
using qels::internal::key_prefix;
using qels::internal::member_value_offset;
using qels::internal::release_leaf_value;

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

bool same_key(const item *member, std::uint32_t key_length, const char *key) noexcept {
  return member->key_length == key_length &&
         (key_length == 0 || std::memcmp(member->key, key, key_length) == 0);
}

void release_value(const dict_state *state, void *value) noexcept {
  if (state->value_free != nullptr) state->value_free(value);
}

template <glue_placement Placement>
qels_result free_dict(qels_glue_dict **dict) noexcept;

// The room of the object value whose block embeds the dictionary, or null.
qels::internal::member_room *dict_room(dict_state *state) noexcept {
  dict_block *block =
      reinterpret_cast<dict_block *>(reinterpret_cast<char *>(state) - offsetof(dict_block, state));
  if (block->glue.free != free_dict<glue_placement::embedded>) return nullptr;
  return qels::internal::room_of(reinterpret_cast<qels::internal::prmtv_object_with_glue *>(
      reinterpret_cast<char *>(block) - offsetof(qels::internal::prmtv_object_with_glue, glue)));
}

// Frees the block of a member (with its key copy), unless it was cut from the room.
void free_member_block(const qels_library *lib, const qels::internal::member_room *room,
                       item *member) noexcept {
  if (room == nullptr || !room->holds(member)) free_block(lib, member);
}

// Releases the member's value and frees the item with its key copy; the caller unlinks it.
void destroy_member(const qels_library *lib, dict_state *state, item *member) noexcept {
  release_value(state, member->value);
  free_member_block(lib, dict_room(state), member);
}

// Links `member` into the ring just before `successor`.
void link_before(dict_state *state, item *successor, item *member) noexcept {
  member->previous = successor->previous;
  member->next = successor;
  successor->previous->next = member;
  successor->previous = member;
  ++state->length;
}

// A new unlinked member in a block of `extra` bytes more than the item with its key copy,
// which follow it 8-aligned: cut from the dictionary's room while it has enough, else a block
// of its own.
[[gnu::always_inline]] inline item *new_member(const qels_library *lib, dict_state *state,
                                               std::uint32_t key_length, const char *key,
                                               void *value, std::uint64_t extra = 0) noexcept {
  // The key bytes follow the item in its block; an empty key has no copy.
  const std::uint64_t size = std::uint64_t{sizeof(item)} + key_length;
  void *block = nullptr;
  if (qels::internal::member_room *room = dict_room(state))
    block = room->take(qels::internal::member_room_bytes(key_length, extra));
  if (block == nullptr)
    block = alloc_bytes(lib, extra == 0 ? size : member_value_offset(key_length) + extra);
  auto *member = static_cast<item *>(block);
  char *copy = nullptr;
  if (key_length != 0) {
    copy = reinterpret_cast<char *>(member + 1);
    std::memcpy(copy, key, key_length);
  }
  *member = item{key_length, copy, value, nullptr, nullptr};
  return member;
}

// Links a new member holding a copy of the key just before `successor`.
item *insert_before(const qels_library *lib, dict_state *state, item *successor,
                    std::uint32_t key_length, const char *key, void *value) noexcept {
  item *member = new_member(lib, state, key_length, key, value);
  link_before(state, successor, member);
  return member;
}

// ---- the index -------------------------------------------------------------------------------

// Members a dictionary holds before a search builds an index; below it a walk is as fast. An
// index that a dictionary shrinks below half of this is dropped again.
constexpr std::uint32_t kIndexThreshold = 32;
// Members per index block; a full block splits in two.
constexpr std::uint32_t kBlockCapacity = 128;
// How full a newly built index fills its blocks, and the most a merge of two blocks may hold:
// room is left for members arriving between the existing ones.
constexpr std::uint32_t kBlockFill = kBlockCapacity * 3 / 4;
// A block below this is merged with a neighbour when the two fit in kBlockFill, so that
// deletions cannot leave many nearly empty blocks behind.
constexpr std::uint32_t kBlockLow = kBlockCapacity / 4;

// A member as the index holds it: with the first eight bytes of its key as one number, so
// that most comparisons of a search are of two numbers side by side in the index instead of a
// visit to a member somewhere in memory.
struct index_slot {
  std::uint64_t prefix;
  item *member;
};

index_slot slot_of(item *member) noexcept {
  return index_slot{key_prefix(member->key_length, member->key), member};
}

// A key being searched for, with its prefix.
struct probe {
  std::uint32_t length;
  const char *bytes;
  std::uint64_t prefix;
};

// The order of a key against a member's: their prefixes first, which decide most orders
// without a call of memcmp.
int compare_to_member(const probe &key, const item *member) noexcept {
  const std::uint64_t prefix = key_prefix(member->key_length, member->key);
  if (key.prefix != prefix) return key.prefix < prefix ? -1 : 1;
  return compare_keys(key.length, key.bytes, member->key_length, member->key);
}

int compare_to_slot(const probe &key, const index_slot &slot) noexcept {
  if (key.prefix != slot.prefix) return key.prefix < slot.prefix ? -1 : 1;
  return compare_keys(key.length, key.bytes, slot.member->key_length, slot.member->key);
}

struct index_block {
  std::uint32_t count;
  index_slot slots[kBlockCapacity];  // ascending key order
};

// One block in the block sequence, with its first member at hand for the binary search.
struct index_entry {
  index_slot first;
  index_block *block;
};

}  // namespace

// Blocks in ascending key order, none empty; every member of the ring is in exactly one.
struct qels::internal::dict_list_index {
  std::uint32_t count;     // blocks
  std::uint32_t capacity;  // entries allocated
  index_entry *entries;
};

namespace {

using index_state = qels::internal::dict_list_index;

dict_block *block_of(dict_state *state) noexcept {
  return reinterpret_cast<dict_block *>(reinterpret_cast<char *>(state) -
                                        offsetof(dict_block, state));
}

// Where a key is, or would go: block `block`, slot `slot` within it.
struct index_position {
  std::uint32_t block;
  std::uint32_t slot;
  bool found;
};

index_position search(const index_state *index, const probe &key) noexcept {
  // The last block whose first member is not above the key (the first block for a key below
  // every member).
  std::uint32_t low = 0;
  std::uint32_t high = index->count;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    const int order = compare_to_slot(key, index->entries[middle].first);
    if (order == 0) return index_position{middle, 0, true};
    if (order < 0)
      high = middle;
    else
      low = middle + 1;
  }
  const bool below_every_block = low == 0;
  const std::uint32_t block = below_every_block ? 0 : low - 1;
  const index_block *members = index->entries[block].block;
  // The first member not below the key; the block's first member is below it unless the key
  // is below every block.
  low = below_every_block ? 0 : 1;
  high = members->count;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    const int order = compare_to_slot(key, members->slots[middle]);
    if (order == 0) return index_position{block, middle, true};
    if (order < 0)
      high = middle;
    else
      low = middle + 1;
  }
  return index_position{block, low, false};
}

item *member_at(const index_state *index, index_position at) noexcept {
  return index->entries[at.block].block->slots[at.slot].member;
}

// The member before which a new member goes at a position the search found.
item *successor_at(const index_state *index, index_position at, item *sentinel) noexcept {
  const index_block *block = index->entries[at.block].block;
  if (at.slot < block->count) return block->slots[at.slot].member;
  return at.block + 1 < index->count ? index->entries[at.block + 1].first.member : sentinel;
}

void free_index(const qels_library *lib, index_state *index) noexcept {
  for (std::uint32_t i = 0; i < index->count; ++i) free_block(lib, index->entries[i].block);
  free_block(lib, index->entries);
  free_block(lib, index);
}

// Opens entry `at` for a new block (the entries from `at` on move up by one).
void open_entry(const qels_library *lib, index_state *index, std::uint32_t at,
                index_block *block) noexcept {
  if (index->count == index->capacity) {
    const std::uint32_t capacity = index->capacity * 2;
    auto *grown = alloc_array<index_entry>(lib, capacity);
    std::memcpy(grown, index->entries, sizeof(index_entry) * index->count);
    free_block(lib, index->entries);
    index->entries = grown;
    index->capacity = capacity;
  }
  std::memmove(index->entries + at + 1, index->entries + at,
               sizeof(index_entry) * (index->count - at));
  index->entries[at] = index_entry{block->slots[0], block};
  ++index->count;
}

void close_entry(const qels_library *lib, index_state *index, std::uint32_t at) noexcept {
  free_block(lib, index->entries[at].block);
  std::memmove(index->entries + at, index->entries + at + 1,
               sizeof(index_entry) * (index->count - at - 1));
  --index->count;
}

// An index over the ring as it stands, its blocks filled to kBlockFill.
index_state *build_index(const qels_library *lib, const dict_state *state) noexcept {
  const std::uint32_t blocks = (state->length + kBlockFill - 1) / kBlockFill;
  auto *index = alloc_one<index_state>(lib);
  *index = index_state{0, blocks, alloc_array<index_entry>(lib, blocks)};
  const item *sentinel = state->sentinel;
  item *member = sentinel->next;
  while (member != sentinel) {
    auto *block = alloc_one<index_block>(lib);
    while (block->count < kBlockFill && member != sentinel) {
      block->slots[block->count++] = slot_of(member);
      member = member->next;
    }
    index->entries[index->count++] = index_entry{block->slots[0], block};
  }
  return index;
}

// ---- sharing the index ---------------------------------------------------------------------
// Any number of threads may search a dictionary at once while none changes it, and the first
// search of a large one builds its index. So the index is built apart and published with one
// store of its pointer (release; searches load it with acquire, so that a thread that sees the
// pointer sees the whole index); a search that finds it published costs what it always did.
//
// In a plain context threads that meet a dictionary without its index at once each build one,
// and the first to publish wins; the others free theirs. In an arena context the index comes
// from the arena, which serves one thread at a time and has no lock: the builds there take a
// lock chosen by the arena's address, and check again under it, so that threads searching the
// values of one arena context build one index after another, and only once. Contexts used by
// different threads rarely share a lock.
//
// Changes run on one thread with no search at the same time, so they read and write the
// pointer relaxed.

static_assert(std::atomic_ref<index_state *>::is_always_lock_free);

std::atomic_ref<index_state *> index_pointer(dict_state *state) noexcept {
  return std::atomic_ref<index_state *>(block_of(state)->index);
}

struct alignas(64) arena_build_lock {
  std::mutex mutex;
};
arena_build_lock g_arena_build_locks[16];

std::mutex &build_lock_of(const qels::internal::record_arena *arena) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(arena);
  return g_arena_build_locks[(address / alignof(qels::internal::record_arena)) %
                             std::size(g_arena_build_locks)]
      .mutex;
}

[[gnu::noinline]] index_state *build_and_publish(const qels_library *lib,
                                                 dict_state *state) noexcept {
  std::atomic_ref<index_state *> published = index_pointer(state);
  if (const qels::internal::record_arena *arena = qels::internal::arena_of(lib)) {
    std::lock_guard<std::mutex> hold(build_lock_of(arena));
    index_state *index = published.load(std::memory_order_acquire);
    if (index == nullptr) {
      index = build_index(lib, state);
      published.store(index, std::memory_order_release);
    }
    return index;
  }
  index_state *index = build_index(lib, state);
  index_state *first = nullptr;
  if (published.compare_exchange_strong(first, index, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
    return index;
  free_index(lib, index);
  return first;
}

// The dictionary's index, built now when it is large enough to need one; null otherwise.
index_state *index_for_search(const qels_library *lib, dict_state *state) noexcept {
  index_state *index = index_pointer(state).load(std::memory_order_acquire);
  if (index == nullptr && state->length >= kIndexThreshold) [[unlikely]]
    index = build_and_publish(lib, state);
  return index;
}

// Frees the index, if the dictionary has one.
void drop_index(const qels_library *lib, dict_state *state) noexcept {
  std::atomic_ref<index_state *> held = index_pointer(state);
  if (index_state *index = held.load(std::memory_order_relaxed)) free_index(lib, index);
  held.store(nullptr, std::memory_order_relaxed);
}

// Records a member just linked into the ring at the position the search found.
void index_insert(const qels_library *lib, index_state *index, index_position at,
                  index_slot slot) noexcept {
  index_block *block = index->entries[at.block].block;
  if (block->count == kBlockCapacity) {
    auto *upper = alloc_one<index_block>(lib);
    if (at.slot == kBlockCapacity && at.block + 1 == index->count) {
      // Past the last member: a new last block, so that members arriving in order leave full
      // blocks behind them.
      upper->slots[upper->count++] = slot;
      open_entry(lib, index, at.block + 1, upper);
      return;
    }
    constexpr std::uint32_t half = kBlockCapacity / 2;
    std::memcpy(upper->slots, block->slots + half, sizeof(index_slot) * (kBlockCapacity - half));
    upper->count = kBlockCapacity - half;
    block->count = half;
    open_entry(lib, index, at.block + 1, upper);
    if (at.slot > half) {
      at.block += 1;
      at.slot -= half;
      block = upper;
    }
  }
  std::memmove(block->slots + at.slot + 1, block->slots + at.slot,
               sizeof(index_slot) * (block->count - at.slot));
  block->slots[at.slot] = slot;
  ++block->count;
  if (at.slot == 0) index->entries[at.block].first = slot;
}

// Moves the members of block `at + 1` to the end of block `at` and drops the emptied block.
void merge_with_next(const qels_library *lib, index_state *index, std::uint32_t at) noexcept {
  index_block *lower = index->entries[at].block;
  const index_block *upper = index->entries[at + 1].block;
  std::memcpy(lower->slots + lower->count, upper->slots, sizeof(index_slot) * upper->count);
  lower->count += upper->count;
  close_entry(lib, index, at + 1);
}

// Forgets the member at a position found by search (the caller unlinks it from the ring).
void index_erase(const qels_library *lib, index_state *index, index_position at) noexcept {
  index_block *block = index->entries[at.block].block;
  --block->count;
  std::memmove(block->slots + at.slot, block->slots + at.slot + 1,
               sizeof(index_slot) * (block->count - at.slot));
  if (block->count == 0) {
    close_entry(lib, index, at.block);
    return;
  }
  index->entries[at.block].first = block->slots[0];
  if (block->count >= kBlockLow) return;
  if (at.block + 1 < index->count &&
      block->count + index->entries[at.block + 1].block->count <= kBlockFill)
    merge_with_next(lib, index, at.block);
  else if (at.block > 0 && index->entries[at.block - 1].block->count + block->count <= kBlockFill)
    merge_with_next(lib, index, at.block - 1);
}

// The member with the key, or null: through the index when the dictionary has or needs one,
// else by walking the ring. With `position`, also where the index has it.
item *find(const qels_library *lib, dict_state *state, std::uint32_t key_length, const char *key,
           index_position *position = nullptr) noexcept {
  if (const index_state *index = index_for_search(lib, state)) {
    const index_position at = search(index, probe{key_length, key, key_prefix(key_length, key)});
    if (position != nullptr) *position = at;
    return at.found ? member_at(index, at) : nullptr;
  }
  item *sentinel = state->sentinel;
  for (item *member = sentinel->next; member != sentinel; member = member->next)
    if (same_key(member, key_length, key)) return member;
  return nullptr;
}

// Releases every member; the dictionary's own block goes too unless it is embedded in another.
template <glue_placement Placement>
qels_result free_dict(qels_glue_dict **dict) noexcept {
  const qels_library *lib = (*dict)->lib;
  dict_state *state = state_of(*dict);
  item *sentinel = state->sentinel;
  // The values of an object value are values: a scalar or a text goes at once, without the
  // calls through the release callback.
  const bool values_are_values = state->value_free == qels_prmtv_glue_item_free;
  const qels::internal::member_room *room = dict_room(state);
  for (item *member = sentinel->next; member != sentinel;) {
    item *next = member->next;
    if (!values_are_values || !release_leaf_value(static_cast<qels_prmtv *>(member->value)))
      release_value(state, member->value);
    free_member_block(lib, room, member);
    member = next;
  }
  drop_index(lib, state);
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
  block->index = nullptr;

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

namespace {

// Records a member just linked in as the last one in the dictionary's index, if it has one.
void index_append(const qels_library *lib, dict_state *state, item *member) noexcept {
  if (index_state *index = index_pointer(state).load(std::memory_order_relaxed)) {
    const std::uint32_t block = index->count - 1;
    index_insert(lib, index, index_position{block, index->entries[block].block->count, false},
                 slot_of(member));
  }
}

// Whether a key goes after the last member (a new last member); 0 when it is the last
// member's key.
int order_after_last(const dict_state *state, std::uint32_t key_length, const char *key) noexcept {
  const item *sentinel = state->sentinel;
  const item *last = sentinel->previous;
  return last == sentinel ? 1 : compare_keys(key_length, key, last->key_length, last->key);
}

}  // namespace

bool qels::internal::dict_list_set_at_end(qels_glue_dict *dict, std::uint32_t key_length,
                                          const char *key, void *value) noexcept {
  dict_state *state = state_of(dict);
  const int order = order_after_last(state, key_length, key);
  if (order < 0) return false;
  if (order == 0) {
    item *last = state->sentinel->previous;
    release_value(state, last->value);
    last->value = value;
    return true;
  }
  const qels_library *lib = dict->lib;
  index_append(lib, state, insert_before(lib, state, state->sentinel, key_length, key, value));
  return true;
}

namespace {

// A new unlinked member with its value a text record of `text_length` bytes in its block.
[[gnu::always_inline]] inline qels::internal::prmtv_text_record *new_member_with_text(
    qels_library *lib, dict_state *state, std::uint32_t key_length, const char *key,
    qels_prmtv_type type, std::uint32_t text_length, item **out) noexcept {
  item *member = new_member(lib, state, key_length, key, nullptr,
                            std::uint64_t{sizeof(qels::internal::prmtv_text_record)} + text_length);
  qels::internal::prmtv_text_record *value = qels::internal::place_text_record(
      reinterpret_cast<char *>(member) + member_value_offset(key_length), lib, type, text_length,
      true);
  member->value = value;
  *out = member;
  return value;
}

}  // namespace

qels::internal::prmtv_text_record *qels::internal::dict_list_new_last_member_with_text(
    qels_glue_dict *dict, std::uint32_t key_length, const char *key, qels_prmtv_type type,
    std::uint32_t text_length) noexcept {
  dict_state *state = state_of(dict);
  // Only a value the dictionary releases as a value of ours may lie in a member's block: the
  // value layer's release leaves such a record's block to the member.
  if (state->value_free != qels_prmtv_glue_item_free ||
      order_after_last(state, key_length, key) <= 0)
    return nullptr;
  qels_library *lib = dict->lib;
  item *member = nullptr;
  prmtv_text_record *value =
      new_member_with_text(lib, state, key_length, key, type, text_length, &member);
  link_before(state, state->sentinel, member);
  index_append(lib, state, member);
  return value;
}

qels_glue_dict_list_item *qels::internal::dict_list_new_unlinked_member(qels_glue_dict *dict,
                                                                        std::uint32_t key_length,
                                                                        const char *key,
                                                                        void *value) noexcept {
  return new_member(dict->lib, state_of(dict), key_length, key, value);
}

qels::internal::prmtv_text_record *qels::internal::dict_list_new_unlinked_member_with_text(
    qels_glue_dict *dict, std::uint32_t key_length, const char *key, qels_prmtv_type type,
    std::uint32_t text_length, qels_glue_dict_list_item **member) noexcept {
  dict_state *state = state_of(dict);
  // As for a new last member: only a value released as a value of ours.
  if (state->value_free != qels_prmtv_glue_item_free) return nullptr;
  return new_member_with_text(dict->lib, state, key_length, key, type, text_length, member);
}

qels_glue_dict_list_item *qels::internal::take_dict_list_members(qels_glue_dict *dict) noexcept {
  dict_state *state = state_of(dict);
  item *sentinel = state->sentinel;
  item *first = sentinel->next;
  if (first == sentinel) return nullptr;
  sentinel->previous->next = nullptr;
  sentinel->next = sentinel;
  sentinel->previous = sentinel;
  state->length = 0;
  drop_index(dict->lib, state);
  return first;
}

void qels::internal::dict_list_set_below_end(qels_glue_dict *dict, std::uint32_t key_length,
                                             const char *key, void *value) noexcept {
  const qels_library *lib = dict->lib;
  dict_state *state = state_of(dict);
  item *sentinel = state->sentinel;
  const probe wanted{key_length, key, key_prefix(key_length, key)};
  if (index_state *index = index_for_search(lib, state)) {
    const index_position at = search(index, wanted);
    if (at.found) {
      item *member = member_at(index, at);
      release_value(state, member->value);
      member->value = value;
      return;
    }
    item *member =
        insert_before(lib, state, successor_at(index, at, sentinel), key_length, key, value);
    index_insert(lib, index, at, index_slot{wanted.prefix, member});
    return;
  }
  item *member = sentinel->next;
  for (; member != sentinel; member = member->next) {
    const int order = compare_to_member(wanted, member);
    if (order < 0) break;
    if (order == 0) {
      release_value(state, member->value);
      member->value = value;
      return;
    }
  }
  insert_before(lib, state, member, key_length, key, value);
}

void qels::internal::dict_list_link_below_end(qels_glue_dict *dict,
                                              qels_glue_dict_list_item *member) noexcept {
  const qels_library *lib = dict->lib;
  dict_state *state = state_of(dict);
  // A walk leaves an index stale; a parsed object this small never has one.
  drop_index(lib, state);
  item *sentinel = state->sentinel;
  item *successor = sentinel->next;
  const probe wanted{member->key_length, member->key, key_prefix(member->key_length, member->key)};
  for (; successor != sentinel; successor = successor->next) {
    const int order = compare_to_member(wanted, successor);
    if (order < 0) break;
    if (order == 0) {
      // The new member takes the place of the one with its key, as setting its value would
      // have released the value there.
      item *same = successor;
      successor = same->next;
      same->previous->next = successor;
      successor->previous = same->previous;
      --state->length;
      destroy_member(lib, state, same);
      break;
    }
  }
  link_before(state, successor, member);
}

void qels::internal::free_taken_dict_list_member(qels_glue_dict *dict,
                                                 qels_glue_dict_list_item *member) noexcept {
  free_member_block(dict->lib, dict_room(state_of(dict)), member);
}

void qels::internal::put_back_dict_list_member(qels_glue_dict *dict,
                                               qels_glue_dict_list_item *member) noexcept {
  dict_state *state = state_of(dict);
  link_before(state, state->sentinel, member);
  index_append(dict->lib, state, member);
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
  const item *member = find(dict->lib, state_of(dict), key_length, key);
  if (member == nullptr) return QELS_ERROR;
  *out = member->value;
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_set(qels_glue_dict *dict, std::uint32_t key_length,
                                             const char *key, void *value) {
  // Keys usually arrive ascending: a key above the last one goes straight to the end, which
  // is where a search would put it too.
  if (!qels::internal::dict_list_set_at_end(dict, key_length, key, value))
    qels::internal::dict_list_set_below_end(dict, key_length, key, value);
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_delete(qels_glue_dict *dict, std::uint32_t key_length,
                                                const char *key) {
  const qels_library *lib = dict->lib;
  dict_state *state = state_of(dict);
  index_position at{};
  item *member = find(lib, state, key_length, key, &at);
  if (member == nullptr) return QELS_ERROR;
  member->previous->next = member->next;
  member->next->previous = member->previous;
  destroy_member(lib, state, member);
  --state->length;
  if (index_state *index = index_pointer(state).load(std::memory_order_relaxed)) {
    if (state->length < kIndexThreshold / 2)
      drop_index(lib, state);
    else
      index_erase(lib, index, at);
  }
  return QELS_OK;
}

QELS_API qels_result qels_glue_dict_list_iterate(qels_glue_dict *dict,
                                                 qels_glue_dict_iterator **out) {
  // From alloc_f itself even in an arena context: threads that iterate one dictionary at once
  // must not share an arena.
  const qels_library *lib = dict->lib;
  dict_state *dict_data = state_of(dict);
  auto *state = ::new (alloc_caller_block(lib, sizeof(iterator_state)))
      iterator_state{dict_data, dict_data->sentinel};
  auto *iterator =
      ::new (alloc_caller_block(lib, sizeof(qels_glue_dict_iterator))) qels_glue_dict_iterator{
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
  free_caller_block(lib, (*iterator)->userdata);
  free_caller_block(lib, *iterator);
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
