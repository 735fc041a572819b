#ifndef QELSC_INTERNAL_WORK_STACK_HPP
#define QELSC_INTERNAL_WORK_STACK_HPP

// The explicit stacks of the walks over whole value trees (comparison and copy). A tree may be
// nested far deeper than the C stack allows, so these walks keep their pending work here
// instead of recursing. The first few entries live in the object itself; more come from a
// library context, the first one that the walk offers when the inline room runs out (a walk
// over values of several contexts keeps using that one until it ends).

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "internal/alloc.hpp"

namespace qels::internal {

template <typename T, std::uint32_t InlineCount = 32>
class work_stack {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  work_stack() noexcept = default;
  work_stack(const work_stack &) = delete;
  work_stack &operator=(const work_stack &) = delete;
  ~work_stack() {
    if (heap_ != nullptr) free_block(heap_lib_, heap_);
  }

  bool empty() const noexcept { return length_ == 0; }

  // `lib` pays for the growth, if this push needs any.
  void push(const qels_library *lib, const T &entry) noexcept {
    if (length_ == capacity_) grow(lib);
    items()[length_++] = entry;
  }

  T pop() noexcept { return items()[--length_]; }

 private:
  T *items() noexcept { return heap_ != nullptr ? heap_ : inline_items_; }

  void grow(const qels_library *lib) noexcept {
    const qels_library *from = heap_ != nullptr ? heap_lib_ : lib;
    const std::uint64_t capacity = std::uint64_t{capacity_} * 2;
    T *grown = alloc_array<T>(from, capacity);
    std::memcpy(static_cast<void *>(grown), items(), sizeof(T) * length_);
    if (heap_ != nullptr) free_block(heap_lib_, heap_);
    heap_ = grown;
    heap_lib_ = from;
    capacity_ = capacity;
  }

  std::uint64_t length_ = 0;
  std::uint64_t capacity_ = InlineCount;
  T *heap_ = nullptr;
  const qels_library *heap_lib_ = nullptr;
  T inline_items_[InlineCount];
};

// A reusable block for one byte string (an object key) of any length.
class byte_buffer {
 public:
  byte_buffer() noexcept = default;
  byte_buffer(const byte_buffer &) = delete;
  byte_buffer &operator=(const byte_buffer &) = delete;
  ~byte_buffer() {
    if (heap_ != nullptr) free_block(heap_lib_, heap_);
  }

  // Room for `length` bytes; what the buffer held before is not kept.
  char *room(const qels_library *lib, std::uint32_t length) noexcept {
    if (length <= sizeof inline_bytes_) return inline_bytes_;
    if (length > capacity_) {
      const qels_library *from = heap_ != nullptr ? heap_lib_ : lib;
      if (heap_ != nullptr) free_block(heap_lib_, heap_);
      heap_ = alloc_array<char>(from, length);
      heap_lib_ = from;
      capacity_ = length;
    }
    return heap_;
  }

 private:
  char *heap_ = nullptr;
  const qels_library *heap_lib_ = nullptr;
  std::uint32_t capacity_ = 0;
  char inline_bytes_[64];
};

}  // namespace qels::internal

#endif
