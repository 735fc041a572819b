#ifndef QELSC_INTERNAL_ARENA_HPP
#define QELSC_INTERNAL_ARENA_HPP

// The memory of an arena context. Its records come from large blocks obtained through the
// context's alloc_f and are handed out by bumping a cursor; every block counts its live
// records, and a block in which none is left is rewound and used again from its start. That
// keeps records that were made together next to each other, which a free list of single
// records would not: records handed out again in the order they were released end up
// scattered over the whole heap, and walking them costs more than malloc would.
//
// Each record is preceded by a header of 8 bytes that finds its block, so that a record can
// be released by a function that knows nothing but its address (the free function stored in a
// processor). A record larger than kLargestBumpRecord gets a block of its own, which goes back
// to free_f as soon as its record is released. Every other block goes back in
// qels_library_free, whatever is still live in it.
//
// An arena serves one thread at a time.

#include <cstddef>
#include <cstdint>

#include "qelsc/library.h"

#if defined(__SANITIZE_ADDRESS__)
#define QELSC_ARENA_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QELSC_ARENA_POISONS 1
#endif
#endif
#ifdef QELSC_ARENA_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace qels::internal {

struct record_arena;

// Lets a test see every record of an arena as if it were a block of its own (see
// watch_arena). Each function is told the address the library uses.
struct arena_watch {
  void (*record_taken)(void *record, std::uint64_t size);
  void (*record_given)(void *record);
  // A block the arena obtained through alloc_f (it goes back through free_f later).
  void (*block_taken)(void *block);
};

struct arena_block {
  record_arena *owner;
  arena_block *next;      // every block of the owner's list (bump blocks or own blocks)
  arena_block *previous;  // own blocks only: they leave their list one by one
  arena_block *next_empty;
  std::uint64_t live;  // records handed out and not yet released
  std::uint64_t size;  // bytes of the block, this header included
  bool own;            // the block of one large record
};

// In front of every record; the record follows it at the next 8-byte boundary.
struct arena_record_header {
  std::uint32_t block_offset;  // from the block's start to this header
  std::uint32_t size;          // bytes of the record (a multiple of 8); 0 in an own block
};

// Records start 8-aligned in a block from alloc_f.
static_assert(sizeof(arena_block) % 8 == 0 && sizeof(arena_record_header) == 8);

inline constexpr std::uint64_t kFirstArenaBlock = 64 * 1024;
inline constexpr std::uint64_t kLargestArenaBlock = 1024 * 1024;
inline constexpr std::uint64_t kLargestBumpRecord = 4 * 1024;

struct record_arena {
  std::byte *cursor;  // next free byte of the current block
  std::byte *end;     // end of the current block
  arena_block *current;
  const arena_watch *watch;  // null unless a test looks on
  arena_block *blocks;       // every bump block: in use, empty or current
  arena_block *empty;        // bump blocks with nothing live, waiting to become current
  arena_block *own_blocks;
  std::uint64_t next_block_size;
  qels_library_alloc_f alloc_f;
  qels_library_free_f free_f;
};

// The context record: the public fields, then the arena, if the context has one.
struct library_record {
  qels_library pub;
  record_arena *arena;
  record_arena arena_storage;
};

inline record_arena *arena_of(const qels_library *lib) noexcept {
  return reinterpret_cast<const library_record *>(lib)->arena;
}

void init_arena(record_arena *arena, qels_library_alloc_f alloc_f,
                qels_library_free_f free_f) noexcept;
// Hands every block back to free_f.
void release_arena(record_arena *arena) noexcept;
// Reports every record and block of the context's arena from now on to `watch` (null: to
// nobody); a context without an arena ignores it.
void watch_arena(const qels_library *lib, const arena_watch *watch) noexcept;

void *arena_take_slow(record_arena *arena, std::uint64_t size) noexcept;
void arena_block_emptied(arena_block *block) noexcept;

inline void arena_poison(void *start, std::uint64_t size) noexcept {
#ifdef QELSC_ARENA_POISONS
  ASAN_POISON_MEMORY_REGION(start, size);
#else
  (void)start;
  (void)size;
#endif
}

inline void arena_unpoison(void *start, std::uint64_t size) noexcept {
#ifdef QELSC_ARENA_POISONS
  ASAN_UNPOISON_MEMORY_REGION(start, size);
#else
  (void)start;
  (void)size;
#endif
}

inline std::byte *arena_block_data(arena_block *block) noexcept {
  return reinterpret_cast<std::byte *>(block + 1);
}

// A record of `size` bytes, aligned to 8 bytes.
inline void *arena_take(record_arena *arena, std::uint64_t size) noexcept {
  const std::uint64_t rounded = (size + 7) & ~std::uint64_t{7};
  const std::uint64_t needed = sizeof(arena_record_header) + rounded;
  if (size > kLargestBumpRecord || needed > static_cast<std::uint64_t>(arena->end - arena->cursor))
    return arena_take_slow(arena, size);
  auto *header = reinterpret_cast<arena_record_header *>(arena->cursor);
  arena_unpoison(header, needed);
  header->block_offset =
      static_cast<std::uint32_t>(arena->cursor - reinterpret_cast<std::byte *>(arena->current));
  header->size = static_cast<std::uint32_t>(rounded);
  arena->cursor += needed;
  ++arena->current->live;
  void *record = header + 1;
  if (arena->watch != nullptr) arena->watch->record_taken(record, size);
  return record;
}

// Releases a record of any arena. The last record of the current block gives its room back at
// once, so that a short-lived block (a message, a buffer that is replaced by a larger one)
// costs no room.
inline void arena_give(void *record) noexcept {
  if (record == nullptr) return;
  auto *header = static_cast<arena_record_header *>(record) - 1;
  auto *block =
      reinterpret_cast<arena_block *>(reinterpret_cast<std::byte *>(header) - header->block_offset);
  record_arena *arena = block->owner;
  if (arena->watch != nullptr) arena->watch->record_given(record);
  if (--block->live == 0) {
    arena_block_emptied(block);
    return;
  }
  const std::uint64_t size = header->size;
  if (block == arena->current && static_cast<std::byte *>(record) + size == arena->cursor)
    arena->cursor = reinterpret_cast<std::byte *>(header);
  arena_poison(header, sizeof(arena_record_header) + size);
}

// The same with the signature of a free function.
void arena_give_record(void *record) noexcept;

}  // namespace qels::internal

#endif
