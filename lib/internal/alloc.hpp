#ifndef QELSC_INTERNAL_ALLOC_HPP
#define QELSC_INTERNAL_ALLOC_HPP

// The one door through which the library allocates: every block comes from the owning
// context's alloc_f and goes back through its free_f. A context's alloc_f must return
// usable memory; if it returns null anyway we stop at once with a clear line instead of
// crashing at some random later point.

#include <cstddef>
#include <cstdint>
#include <new>

#include "qelsc/library.h"

namespace qels::internal {

[[noreturn]] void out_of_memory() noexcept;

// Raw block of `size` bytes from the context.
inline void *alloc_bytes(const qels_library *lib, std::uint64_t size) noexcept {
  void *block = lib->alloc_f(size);
  if (block == nullptr) out_of_memory();
  return block;
}

// Storage for `count` objects of T; the byte size is checked for overflow before it sizes
// the block, so a count taken from input can never wrap into a small allocation.
template <typename T>
T *alloc_array(const qels_library *lib, std::uint64_t count) noexcept {
  if (count != 0 && count > UINT64_MAX / sizeof(T)) out_of_memory();
  return static_cast<T *>(alloc_bytes(lib, count * sizeof(T)));
}

// One value-initialised object of T (T must be trivially destructible: blocks go back
// through free_block, which runs no destructor).
template <typename T>
T *alloc_one(const qels_library *lib) noexcept {
  return ::new (alloc_bytes(lib, sizeof(T))) T{};
}

inline void free_block(const qels_library *lib, void *block) noexcept { lib->free_f(block); }

}  // namespace qels::internal

#endif
