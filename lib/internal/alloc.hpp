#ifndef QELSC_INTERNAL_ALLOC_HPP
#define QELSC_INTERNAL_ALLOC_HPP

// The one door through which the library allocates: every block comes from the owning
// context's alloc_f and goes back through its free_f, or, in an arena context, is a record of
// the context's arena, which obtains its blocks through the same functions (see arena.hpp).
// A context's alloc_f must return usable memory; if it returns null anyway we stop at once
// with a clear line instead of crashing at some random later point.
//
// Blocks that the library hands to its caller to release with free_f (the text of
// qels_compact_sprintf) never come from an arena: they go through alloc_caller_block.

#include <cstddef>
#include <cstdint>
#include <new>

#include "internal/arena.hpp"
#include "qelsc/library.h"

namespace qels::internal {

[[noreturn]] void out_of_memory() noexcept;

// Raw block of `size` bytes from the context, aligned for any of the library's records
// (8 bytes).
inline void *alloc_bytes(const qels_library *lib, std::uint64_t size) noexcept {
  if (record_arena *arena = arena_of(lib)) return arena_take(arena, size);
  void *block = lib->alloc_f(size);
  if (block == nullptr) out_of_memory();
  return block;
}

// Storage for `count` objects of T; the byte size is checked for overflow before it sizes
// the block, so a count taken from input can never wrap into a small allocation.
template <typename T>
T *alloc_array(const qels_library *lib, std::uint64_t count) noexcept {
  static_assert(alignof(T) <= 8);
  if (count != 0 && count > UINT64_MAX / sizeof(T)) out_of_memory();
  return static_cast<T *>(alloc_bytes(lib, count * sizeof(T)));
}

// One value-initialised object of T (T must be trivially destructible: blocks go back
// through free_block, which runs no destructor).
template <typename T>
T *alloc_one(const qels_library *lib) noexcept {
  static_assert(alignof(T) <= 8);
  return ::new (alloc_bytes(lib, sizeof(T))) T{};
}

inline void free_block(const qels_library *lib, void *block) noexcept {
  if (arena_of(lib) != nullptr)
    arena_give(block);
  else
    lib->free_f(block);
}

// The function that releases a block of alloc_bytes given nothing but its address: what the
// library stores as the free function of the records it makes in this context.
inline qels_library_free_f record_free_f(const qels_library *lib) noexcept {
  return arena_of(lib) != nullptr ? arena_give_record : lib->free_f;
}

// A block that the caller will release through the context's free_f.
inline void *alloc_caller_block(const qels_library *lib, std::uint64_t size) noexcept {
  void *block = lib->alloc_f(size);
  if (block == nullptr) out_of_memory();
  return block;
}

inline void free_caller_block(const qels_library *lib, void *block) noexcept { lib->free_f(block); }

}  // namespace qels::internal

#endif
