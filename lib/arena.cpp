// The blocks of an arena context: obtaining them, rewinding them once nothing in them is
// live, and handing them all back with the context.

#include <cstdint>

#include "internal/alloc.hpp"
#include "internal/arena.hpp"

namespace qels::internal {
namespace {

arena_block *new_block(record_arena *arena, std::uint64_t size, bool own) noexcept {
  void *memory = arena->alloc_f(size);
  if (memory == nullptr) out_of_memory();
  if (arena->watch != nullptr) arena->watch->block_taken(memory);
  auto *block = static_cast<arena_block *>(memory);
  *block = arena_block{arena, nullptr, nullptr, nullptr, 0, size, own};
  arena_poison(arena_block_data(block), size - sizeof(arena_block));
  return block;
}

void hand_back(record_arena *arena, arena_block *block) noexcept {
  arena_unpoison(block, block->size);
  arena->free_f(block);
}

// A record too large for the bump blocks, alone in a block.
void *take_own_block(record_arena *arena, std::uint64_t size) noexcept {
  constexpr std::uint64_t kOverhead = sizeof(arena_block) + sizeof(arena_record_header);
  if (size > UINT64_MAX - kOverhead) out_of_memory();
  arena_block *block = new_block(arena, kOverhead + size, true);
  block->live = 1;
  block->next = arena->own_blocks;
  if (arena->own_blocks != nullptr) arena->own_blocks->previous = block;
  arena->own_blocks = block;
  auto *header = reinterpret_cast<arena_record_header *>(arena_block_data(block));
  arena_unpoison(header, sizeof(arena_record_header) + size);
  *header = arena_record_header{sizeof(arena_block), 0};
  void *record = header + 1;
  if (arena->watch != nullptr) arena->watch->record_taken(record, size);
  return record;
}

// The block that becomes current when the current one is full: one that was emptied, or a new
// one, each new block twice the size of the one before up to the largest size.
arena_block *next_bump_block(record_arena *arena) noexcept {
  if (arena->empty != nullptr) {
    arena_block *block = arena->empty;
    arena->empty = block->next_empty;
    return block;
  }
  arena_block *block = new_block(arena, arena->next_block_size, false);
  block->next = arena->blocks;
  arena->blocks = block;
  if (arena->next_block_size < kLargestArenaBlock) arena->next_block_size *= 2;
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
  arena->alloc_f = alloc_f;
  arena->free_f = free_f;
}

void release_arena(record_arena *arena) noexcept {
  release_list(arena, arena->blocks);
  release_list(arena, arena->own_blocks);
  arena->blocks = arena->own_blocks = arena->empty = arena->current = nullptr;
  arena->cursor = arena->end = nullptr;
}

void watch_arena(const qels_library *lib, const arena_watch *watch) noexcept {
  if (record_arena *arena = arena_of(lib)) arena->watch = watch;
}

void *arena_take_slow(record_arena *arena, std::uint64_t size) noexcept {
  if (size > kLargestBumpRecord) return take_own_block(arena, size);
  // The current block keeps its live records; it is rewound once they are all released.
  arena_block *block = next_bump_block(arena);
  arena->current = block;
  arena->cursor = arena_block_data(block);
  arena->end = reinterpret_cast<std::byte *>(block) + block->size;
  return arena_take(arena, size);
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
  arena_poison(arena_block_data(block), block->size - sizeof(arena_block));
  if (block == arena->current) {
    arena->cursor = arena_block_data(block);
  } else {
    block->next_empty = arena->empty;
    arena->empty = block;
  }
}

void arena_give_record(void *record) noexcept { arena_give(record); }

}  // namespace qels::internal
