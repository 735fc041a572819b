#ifndef QELSC_WRITER_ARENA_HPP
#define QELSC_WRITER_ARENA_HPP

// The memory of the plan (plan.cpp): an arena for the tables and key copies it keeps, and a
// growing array for its records. Both obtain their blocks from the context's alloc_f and give
// them back at once when they are destroyed, so a plan costs a few allocations, not one per
// value.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/arena.hpp"
#include "qelsc/library.h"

namespace qels::internal::writer {

// The library's arena, uncounted (internal/arena.hpp), over the context's alloc_f and free_f:
// 8-byte aligned pieces, all released when the arena is destroyed. The first kilobyte lives in
// the arena itself, so small values need no block at all, and the blocks start at 16 KiB: a
// plan lives for one write, and every fresh block it takes is pages that fault in anew, so
// small blocks pay where a context's 64 KiB would not.
class arena {
 public:
  explicit arena(const qels_library *lib) noexcept {
    init_uncounted_arena(&arena_, lib->alloc_f, lib->free_f, kFirstBlock, kLargestBlock, first_,
                         sizeof first_);
  }
  arena(const arena &) = delete;
  arena &operator=(const arena &) = delete;
  ~arena() { release_arena(&arena_); }

  void *take(std::uint64_t size) noexcept { return uncounted_take(&arena_, size); }

  template <typename T>
  T *take_array(std::uint64_t count) noexcept {
    static_assert(alignof(T) <= 8);
    if (count != 0 && count > UINT64_MAX / sizeof(T)) out_of_memory();
    return static_cast<T *>(take(count * sizeof(T)));
  }

 private:
  static constexpr std::uint64_t kFirstBlock = 16 * 1024;
  static constexpr std::uint64_t kLargestBlock = 1024 * 1024;

  record_arena arena_;
  alignas(16) std::byte first_[1024];
};
// A contiguous array of plan entries that grows through the library.
template <typename T>
class growing_array {
 public:
  explicit growing_array(const qels_library *lib) noexcept : lib_(lib) {}
  growing_array(const growing_array &) = delete;
  growing_array &operator=(const growing_array &) = delete;
  ~growing_array() {
    if (items_ != nullptr) free_block(lib_, items_);
  }

  // The index of a new entry, value-initialised.
  std::uint32_t push() noexcept {
    if (size_ == capacity_) grow();
    items_[size_] = T{};
    return size_++;
  }
  T &operator[](std::uint32_t index) noexcept { return items_[index]; }
  const T &operator[](std::uint32_t index) const noexcept { return items_[index]; }
  std::uint32_t size() const noexcept { return size_; }
  const T *data() const noexcept { return items_; }

 private:
  [[gnu::noinline]] void grow() noexcept {
    const std::uint64_t capacity = capacity_ == 0 ? 256 : std::uint64_t{capacity_} * 2;
    if (capacity > UINT32_MAX) out_of_memory();
    T *items = alloc_array<T>(lib_, capacity);
    if (size_ != 0) std::memcpy(static_cast<void *>(items), items_, size_ * sizeof(T));
    if (items_ != nullptr) free_block(lib_, items_);
    items_ = items;
    capacity_ = static_cast<std::uint32_t>(capacity);
  }

  const qels_library *lib_;
  T *items_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace qels::internal::writer

#endif
