#ifndef QELSC_WRITER_ARENA_HPP
#define QELSC_WRITER_ARENA_HPP

// The memory of the plan (plan.cpp): an arena for the tables and key copies it keeps, and a
// growing array for its records. Both obtain their blocks through the library and give them
// back at once when they are destroyed, so a plan costs a few allocations, not one per value.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "qelsc/library.h"

namespace qels::internal::writer {

// Hands out 8-byte aligned pieces of blocks obtained through the library; everything goes back
// at once when the arena is destroyed. The first kilobyte lives in the arena itself, so small
// values need no block at all.
class arena {
 public:
  explicit arena(const qels_library *lib) noexcept : lib_(lib) {}
  arena(const arena &) = delete;
  arena &operator=(const arena &) = delete;
  ~arena() {
    while (blocks_ != nullptr) {
      block *previous = blocks_->previous;
      free_block(lib_, blocks_);
      blocks_ = previous;
    }
  }

  void *take(std::uint64_t size) noexcept {
    size = (size + 7) & ~std::uint64_t{7};
    if (size <= static_cast<std::uint64_t>(end_ - cursor_)) {
      void *piece = cursor_;
      cursor_ += size;
      return piece;
    }
    return take_from_new_block(size);
  }

  template <typename T>
  T *take_array(std::uint64_t count) noexcept {
    static_assert(alignof(T) <= 8);
    return static_cast<T *>(take(count * sizeof(T)));
  }

 private:
  struct block {
    block *previous;
    std::uint64_t padding;  // keeps the pieces 16-byte aligned like the library's blocks
  };
  static constexpr std::uint64_t kFirstBlock = 16 * 1024;
  static constexpr std::uint64_t kLargestBlock = 1024 * 1024;

  void *take_from_new_block(std::uint64_t size) noexcept {
    std::byte *data = nullptr;
    if (size > next_block_ / 4) {
      // A large table gets a block of its own; the current block stays in use.
      data = new_block(size);
    } else {
      data = new_block(next_block_);
      cursor_ = data + size;
      end_ = data + next_block_;
      if (next_block_ < kLargestBlock) next_block_ *= 2;
    }
    return data;
  }

  std::byte *new_block(std::uint64_t size) noexcept {
    auto *b = static_cast<block *>(alloc_bytes(lib_, sizeof(block) + size));
    b->previous = blocks_;
    blocks_ = b;
    return reinterpret_cast<std::byte *>(b + 1);
  }

  const qels_library *lib_;
  block *blocks_ = nullptr;
  std::uint64_t next_block_ = kFirstBlock;
  alignas(16) std::byte first_[1024];
  std::byte *cursor_ = first_;
  std::byte *end_ = first_ + sizeof first_;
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
