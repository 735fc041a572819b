#ifndef QELSC_INTERNAL_ARENA_HPP
#define QELSC_INTERNAL_ARENA_HPP

// The memory of an arena context. Its records come from large blocks obtained through the
// context's alloc_f and are handed out by bumping a cursor; every block counts its live
// records, and a block in which none is left is rewound and used again from its start. That
// keeps records that were made together next to each other, which a free list of single
// records would not: records handed out again in the order they were released end up
// scattered over the whole heap, and walking them costs more than malloc would.
//
// A record carries nothing in front of it (a header would cost 8 bytes on records that are
// mostly 16 to 64 bytes). Instead a block is laid out in segments of kArenaSegment bytes at
// addresses that are multiples of it, and every segment starts with the address of its block:
// a record, which never crosses into the next segment, finds its block from its own address
// alone, so that it can be released by a function that knows nothing else (the free function
// stored in a processor). The room of a block before its first segment boundary is not used.
// A record larger than kLargestBumpRecord gets a block of its own, which goes back to free_f
// as soon as its record is released. Aligning such a block to a segment would cost up to a
// segment of slack for every large record (a document of long strings would need half as much
// again as its text); instead the record starts at a multiple of kOwnRecordAlignment, with the
// address of its block in the 8 bytes before it, and no record of a bump block ever starts at
// such an address (one that would is moved on by 8 bytes, which happens to one record in 32).
// The slack of a large record is then less than kOwnRecordAlignment. Every other block goes back in
// qels_library_free, whatever is still live in it. qels_library_reset drops every record at once:
// it empties the blocks without visiting a record, so a program that is done with everything it
// made since the last reset pays for its blocks, not for its records.
//
// The same arena also serves a scope whose records all go at its end (the writer's plan, see
// writer/arena.hpp): an uncounted arena. Its records are never released one by one, so its
// blocks need no segments and no counts; they are plain blocks of alloc_f, it may start in room
// that its owner lends it (so that a small scope obtains no block at all), and every block goes
// back in release_arena.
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
  // Every record within these bytes (part of a block) was released at once (reset_arena).
  void (*records_dropped)(void *start, std::uint64_t size);
};

struct arena_block {
  // First, as at the start of every segment: this block (a bump block's own header is the
  // start of its first segment).
  arena_block *self;
  record_arena *owner;
  void *memory;           // what alloc_f returned, for free_f
  arena_block *next;      // every block of the owner's list (bump blocks or own blocks)
  arena_block *previous;  // own blocks only: they leave their list one by one
  arena_block *next_empty;
  std::byte *end;      // of the usable room
  std::uint64_t live;  // records handed out and not yet released
  std::uint64_t size;  // bytes obtained from alloc_f
  bool own;            // the block of one large record
};

inline constexpr std::uint64_t kArenaSegment = 16 * 1024;  // a power of two
// The blocks of a context's arenas: the first one, each new one twice as large up to the largest.
inline constexpr std::uint64_t kFirstArenaBlock = 64 * 1024;
inline constexpr std::uint64_t kLargestArenaBlock = 1024 * 1024;
// A sixteenth of a segment. A record that does not fit in what is left of one then leaves little
// room unused; and the records above it are mostly the buffers that a growing text, container
// or member list replaces by one twice as large: in a bump block each would stay as a hole until
// its whole block is released, while in a block of its own it goes back at once (on caniuse,
// py-ubjson's bytes, with 4 KiB here the arena's peak was 47 MiB, with 1 KiB 30 MiB, against the
// default context's 38).
inline constexpr std::uint64_t kLargestBumpRecord = kArenaSegment / 16;
// Where the records of own blocks start (a power of two, below kArenaSegment).
inline constexpr std::uint64_t kOwnRecordAlignment = 256;

#ifdef QELSC_ARENA_POISONS
// Under AddressSanitizer each record keeps its size in front of it, so that releasing it can
// mark exactly its room.
inline constexpr std::uint64_t kRecordPrefix = 8;
#else
inline constexpr std::uint64_t kRecordPrefix = 0;
#endif

static_assert(sizeof(arena_block) % 8 == 0);

struct record_arena {
  std::byte *cursor;       // next free byte of the current segment
  std::byte *segment_end;  // end of the current segment (or of the current block)
  arena_block *current;
  std::byte *last_record;    // the record taken last, while nothing was taken after it
  const arena_watch *watch;  // null unless a test looks on
  arena_block *blocks;       // every bump block: in use, empty or current
  arena_block *empty;        // bump blocks with nothing live, waiting to become current
  arena_block *own_blocks;
  std::uint64_t next_block_size;
  std::uint64_t largest_block_size;
  std::uint64_t resets;  // how many times reset_arena emptied it
  qels_library_alloc_f alloc_f;
  qels_library_free_f free_f;
  // False for an uncounted arena: the room of its current block runs from `cursor` to
  // `segment_end` without segments, and a record over a quarter of the next block's size gets a
  // block of its own.
  bool counted;
};

// The context record: the public fields, then the arena, if the context has one. An arena
// context has a second arena, for the records of a caller's glue (qels_library_alloc_record), so
// that a container's own records lie together and the values lie together: writing objects of
// the prefix-tree plug-in reads their maps' nodes and their values as two runs, a fifth to a
// third faster than one run with the two interleaved (its benchmark, 1 to 16 members). The second
// arena is in use exactly when `arena` is set (a record copied without its arena, as
// prmtv_equal.cpp makes, has neither).
//
// An arena context also has a context record of its own for the records of its parsers (the
// parser, its processors, its lists of factories and what it recycles), so that
// qels_library_reset, which empties the context's arenas, leaves a parser that is between two
// values able to read on. The values a parser makes are made with the context itself.
struct library_record {
  qels_library pub;
  record_arena *arena;
  record_arena arena_storage;
  record_arena glue_arena_storage;
  library_record *parsers;  // null for a plain context and for the parsers' record itself
};

inline record_arena *arena_of(const qels_library *lib) noexcept {
  return reinterpret_cast<const library_record *>(lib)->arena;
}

// The arena of a caller's glue records; null for a plain context.
inline record_arena *glue_arena_of(qels_library *lib) noexcept {
  auto *record = reinterpret_cast<library_record *>(lib);
  return record->arena != nullptr ? &record->glue_arena_storage : nullptr;
}

// The context whose memory holds the records of a parser made with `lib` (other than the values
// it makes): `lib` itself for a plain context.
inline qels_library *parsers_lib_of(qels_library *lib) noexcept {
  auto *record = reinterpret_cast<library_record *>(lib);
  return record->arena != nullptr && record->parsers != nullptr ? &record->parsers->pub : lib;
}

void init_arena(record_arena *arena, qels_library_alloc_f alloc_f,
                qels_library_free_f free_f) noexcept;
// An uncounted arena whose blocks are `first_block` bytes of room first, each new one twice as
// large up to `largest_block`, and which hands out the `lent_size` bytes at `lent` (8-byte
// aligned, the owner's until release_arena) before it obtains a block.
void init_uncounted_arena(record_arena *arena, qels_library_alloc_f alloc_f,
                          qels_library_free_f free_f, std::uint64_t first_block,
                          std::uint64_t largest_block, std::byte *lent,
                          std::uint64_t lent_size) noexcept;
// Hands every block back to free_f.
void release_arena(record_arena *arena) noexcept;
// Releases every record at once without looking at any of them: the blocks of large records go
// back to free_f, every other block is emptied and waits to be filled again from its start.
// Takes time in proportion to the blocks.
void reset_arena(record_arena *arena) noexcept;
// Reports every record and block of the context's arena from now on to `watch` (null: to
// nobody); a context without an arena ignores it.
void watch_arena(const qels_library *lib, const arena_watch *watch) noexcept;

void *arena_take_slow(record_arena *arena, std::uint64_t size) noexcept;
void *uncounted_take_slow(record_arena *arena, std::uint64_t size) noexcept;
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

// Whether a record starting at `address` would be taken for the record of an own block.
inline bool at_own_record_address(const void *address) noexcept {
  return (reinterpret_cast<std::uintptr_t>(address) & (kOwnRecordAlignment - 1)) == 0;
}

// The block of a record: the address in front of the record of an own block, else the one at
// the start of the record's segment.
inline arena_block *arena_block_of(void *record) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(record) - kRecordPrefix;
  if ((address & (kOwnRecordAlignment - 1)) == 0)
    return *reinterpret_cast<arena_block **>(address - sizeof(arena_block *));
  return *reinterpret_cast<arena_block **>(address & ~std::uintptr_t{kArenaSegment - 1});
}

// A record of `size` bytes, aligned to 8 bytes.
inline void *arena_take(record_arena *arena, std::uint64_t size) noexcept {
  // Never a record of no bytes: two records at one address could not be told apart.
  const std::uint64_t rounded = size == 0 ? 8 : (size + 7) & ~std::uint64_t{7};
  const std::uint64_t skip = at_own_record_address(arena->cursor) ? 8 : 0;
  const std::uint64_t needed = kRecordPrefix + rounded;
  if (size > kLargestBumpRecord ||
      skip + needed > static_cast<std::uint64_t>(arena->segment_end - arena->cursor))
    return arena_take_slow(arena, size);
  std::byte *start = arena->cursor + skip;
  arena_unpoison(start, needed);
  if constexpr (kRecordPrefix != 0) *reinterpret_cast<std::uint64_t *>(start) = rounded;
  arena->cursor = start + needed;
  ++arena->current->live;
  std::byte *record = start + kRecordPrefix;
  arena->last_record = record;
  if (arena->watch != nullptr) arena->watch->record_taken(record, size);
  return record;
}

// A record of `size` bytes of an uncounted arena, aligned to 8 bytes; it goes with the arena.
inline void *uncounted_take(record_arena *arena, std::uint64_t size) noexcept {
  const std::uint64_t rounded = (size + 7) & ~std::uint64_t{7};
  if (rounded > static_cast<std::uint64_t>(arena->segment_end - arena->cursor) || rounded < size)
    return uncounted_take_slow(arena, size);
  std::byte *record = arena->cursor;
  arena->cursor = record + rounded;
  return record;
}

// Releases a record of any counted arena. The record taken last gives its room back at once, so
// that a short-lived block (a message, a buffer that is replaced by a larger one) costs no room.
inline void arena_give(void *record) noexcept {
  if (record == nullptr) return;
  arena_block *block = arena_block_of(record);
  record_arena *arena = block->owner;
  if (arena->watch != nullptr) arena->watch->record_given(record);
  if (--block->live == 0) {
    arena_block_emptied(block);
    return;
  }
  auto *start = static_cast<std::byte *>(record) - kRecordPrefix;
  if (record == arena->last_record) {
    arena->cursor = start;
    arena->last_record = nullptr;
  }
#ifdef QELSC_ARENA_POISONS
  arena_poison(start, kRecordPrefix + *reinterpret_cast<std::uint64_t *>(start));
#endif
}

// The same with the signature of a free function.
void arena_give_record(void *record) noexcept;

}  // namespace qels::internal

#endif
