// The blocks of an arena context: obtaining them, rewinding them once nothing in them is
// live, and handing them all back with the context.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "internal/alloc.hpp"
#include "internal/arena.hpp"

namespace qels::internal {
namespace {

std::byte *align_up(std::byte *address, std::uint64_t alignment) noexcept {
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  return address + ((alignment - value % alignment) % alignment);
}

// A block of `size` bytes from alloc_f, its header at its first segment boundary (at its start
// in an uncounted arena).
arena_block *new_block(record_arena *arena, std::uint64_t size, bool own) noexcept {
  auto *memory = static_cast<std::byte *>(arena->alloc_f(size));
  if (memory == nullptr) out_of_memory();
  if (arena->watch != nullptr) arena->watch->block_taken(memory);
  std::byte *const end = memory + size;
  auto *block = reinterpret_cast<arena_block *>(
      arena->counted && !own ? align_up(memory, kArenaSegment) : memory);
  *block = arena_block{block, arena, memory, nullptr, nullptr, nullptr, end, 0, size, own};
  if (arena->counted)
    arena_poison(block + 1,
                 static_cast<std::uint64_t>(end - reinterpret_cast<std::byte *>(block + 1)));
  return block;
}

void hand_back(record_arena *arena, arena_block *block) noexcept {
  void *memory = block->memory;
  arena_unpoison(memory, block->size);
  arena->free_f(memory);
}

// Where the record of an own block starts: the first multiple of kOwnRecordAlignment after the
// header and the address of the block.
std::byte *own_record_start(arena_block *block) noexcept {
  return align_up(reinterpret_cast<std::byte *>(block + 1) + sizeof(arena_block *),
                  kOwnRecordAlignment);
}

// A record too large for the bump blocks, alone in a block of its size but for the header and
// less than kOwnRecordAlignment of slack.
void *take_own_block(record_arena *arena, std::uint64_t size) noexcept {
  // alloc_f's blocks are aligned to 8 bytes at least.
  constexpr std::uint64_t kOverhead =
      sizeof(arena_block) + sizeof(arena_block *) + (kOwnRecordAlignment - 8) + kRecordPrefix;
  if (size > UINT64_MAX - kOverhead) out_of_memory();
  arena_block *block = new_block(arena, kOverhead + size, true);
  block->live = 1;
  block->next = arena->own_blocks;
  if (arena->own_blocks != nullptr) arena->own_blocks->previous = block;
  arena->own_blocks = block;
  std::byte *start = own_record_start(block);
  arena_unpoison(start - sizeof(arena_block *), sizeof(arena_block *));
  *reinterpret_cast<arena_block **>(start - sizeof(arena_block *)) = block;
  arena_unpoison(start, kRecordPrefix + size);
  if constexpr (kRecordPrefix != 0) *reinterpret_cast<std::uint64_t *>(start) = size;
  void *record = start + kRecordPrefix;
  if (arena->watch != nullptr) arena->watch->record_taken(record, size);
  return record;
}

// Makes the block current from its start.
void start_block(record_arena *arena, arena_block *block) noexcept {
  arena->current = block;
  arena->cursor = reinterpret_cast<std::byte *>(block + 1);
  arena->segment_end = std::min(block->end, reinterpret_cast<std::byte *>(block) + kArenaSegment);
  arena->last_record = nullptr;
}

// Goes on at the next segment of the current block; false at the block's end.
bool next_segment(record_arena *arena) noexcept {
  std::byte *boundary = arena->segment_end;
  if (static_cast<std::uint64_t>(arena->current->end - boundary) <= sizeof(arena_block *))
    return false;
  arena_unpoison(boundary, sizeof(arena_block *));
  *reinterpret_cast<arena_block **>(boundary) = arena->current;
  arena->cursor = boundary + sizeof(arena_block *);
  arena->segment_end = std::min(arena->current->end, boundary + kArenaSegment);
  return true;
}

// The block that becomes current when the current one is full: one that was emptied, or a new
// one, each new block twice the size of the one before up to the largest size.
arena_block *next_bump_block(record_arena *arena) noexcept {
  if (arena->empty != nullptr) {
    arena_block *block = arena->empty;
    arena->empty = block->next_empty;
    return block;
  }
  // An uncounted arena's sizes count the room: the header comes on top.
  const std::uint64_t header = arena->counted ? 0 : sizeof(arena_block);
  arena_block *block = new_block(arena, header + arena->next_block_size, false);
  block->next = arena->blocks;
  arena->blocks = block;
  if (arena->next_block_size < arena->largest_block_size) arena->next_block_size *= 2;
  return block;
}

void release_list(record_arena *arena, arena_block *block) noexcept {
  while (block != nullptr) {
    arena_block *next = block->next;
    hand_back(arena, block);
    block = next;
  }
}

}  // namespace

void init_arena(record_arena *arena, qels_library_alloc_f alloc_f,
                qels_library_free_f free_f) noexcept {
  *arena = record_arena{};
  arena->next_block_size = kFirstArenaBlock;
  arena->largest_block_size = kLargestArenaBlock;
  arena->alloc_f = alloc_f;
  arena->free_f = free_f;
  arena->counted = true;
}

void init_uncounted_arena(record_arena *arena, qels_library_alloc_f alloc_f,
                          qels_library_free_f free_f, std::uint64_t first_block,
                          std::uint64_t largest_block, std::byte *lent,
                          std::uint64_t lent_size) noexcept {
  *arena = record_arena{};
  arena->next_block_size = first_block;
  arena->largest_block_size = largest_block;
  arena->alloc_f = alloc_f;
  arena->free_f = free_f;
  arena->counted = false;
  arena->cursor = lent;
  arena->segment_end = lent + lent_size;
}

void release_arena(record_arena *arena) noexcept {
  release_list(arena, arena->blocks);
  release_list(arena, arena->own_blocks);
  arena->blocks = arena->own_blocks = arena->empty = arena->current = nullptr;
  arena->cursor = arena->segment_end = nullptr;
  arena->last_record = nullptr;
}

void reset_arena(record_arena *arena) noexcept {
  for (arena_block *block = arena->own_blocks; block != nullptr;) {
    arena_block *next = block->next;
    if (arena->watch != nullptr)
      arena->watch->record_given(own_record_start(block) + kRecordPrefix);
    hand_back(arena, block);
    block = next;
  }
  arena->own_blocks = nullptr;
  // Every bump block waits on the list of empty ones, the newest (and largest) first, in the
  // order of the list of all blocks.
  arena->empty = nullptr;
  arena_block **tail = &arena->empty;
  for (arena_block *block = arena->blocks; block != nullptr; block = block->next) {
    auto *room = reinterpret_cast<std::byte *>(block + 1);
    const auto room_size = static_cast<std::uint64_t>(block->end - room);
    if (arena->watch != nullptr) arena->watch->records_dropped(room, room_size);
    arena_poison(room, room_size);
    block->live = 0;
    block->next_empty = nullptr;
    *tail = block;
    tail = &block->next_empty;
  }
  arena->current = nullptr;
  arena->cursor = arena->segment_end = nullptr;
  arena->last_record = nullptr;
  ++arena->resets;
}

void watch_arena(const qels_library *lib, const arena_watch *watch) noexcept {
  auto *record = reinterpret_cast<library_record *>(const_cast<qels_library *>(lib));
  if (record->arena == nullptr) return;
  for (library_record *watched : {record, record->parsers}) {
    watched->arena_storage.watch = watch;
    watched->glue_arena_storage.watch = watch;
  }
}

void *arena_take_slow(record_arena *arena, std::uint64_t size) noexcept {
  if (size > kLargestBumpRecord) return take_own_block(arena, size);
  // The current block keeps its live records; it is rewound once they are all released.
  if (arena->current == nullptr || !next_segment(arena)) start_block(arena, next_bump_block(arena));
  return arena_take(arena, size);
}

void *uncounted_take_slow(record_arena *arena, std::uint64_t size) noexcept {
  if (size > UINT64_MAX - sizeof(arena_block) - 7) out_of_memory();
  size = (size + 7) & ~std::uint64_t{7};
  if (size > arena->next_block_size / 4) {
    // A large table gets a block of its own; the current block stays in use.
    arena_block *block = new_block(arena, sizeof(arena_block) + size, true);
    block->next = arena->own_blocks;
    arena->own_blocks = block;
    return block + 1;
  }
  start_block(arena, next_bump_block(arena));
  arena->segment_end = arena->current->end;
  return uncounted_take(arena, size);
}

void arena_block_emptied(arena_block *block) noexcept {
  record_arena *arena = block->owner;
  if (block->own) {
    if (block->previous != nullptr)
      block->previous->next = block->next;
    else
      arena->own_blocks = block->next;
    if (block->next != nullptr) block->next->previous = block->previous;
    hand_back(arena, block);
    return;
  }
  auto *room = reinterpret_cast<std::byte *>(block + 1);
  arena_poison(room, static_cast<std::uint64_t>(block->end - room));
  if (block == arena->current) {
    start_block(arena, block);
  } else {
    block->next_empty = arena->empty;
    arena->empty = block;
  }
}

void arena_give_record(void *record) noexcept { arena_give(record); }

}  // namespace qels::internal
