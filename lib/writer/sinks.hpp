#ifndef QELSC_WRITER_SINKS_HPP
#define QELSC_WRITER_SINKS_HPP

// Where the writer's output goes. A byte sink takes the UBJSON encoding, a listing sink the
// bracketed listing; both take the same pieces (a marker, a count, a key, a scalar with or
// without its marker, a line break, a container's close), so that one walk of a value or of a
// runner serves both outputs. A piece the output has no place for (a line break in the bytes,
// the closing marker of a counted container) is dropped by the sink.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/wire.hpp"
#include "qelsc/prmtv.h"
#include "qelsc/writer.h"
#include "writer/form.hpp"
#include "writer/format.hpp"

namespace qels::internal::writer {

// The most bytes a header or a fixed-width scalar takes: $, marker, #, L, eight bytes.
inline constexpr std::uint64_t kLargestPiece = 12;

// Bytes at a place that the caller has made large enough.
class fixed_bytes {
 public:
  explicit fixed_bytes(std::uint8_t *at) noexcept : cursor_(at) {}
  std::uint8_t *room(std::uint64_t) noexcept { return cursor_; }
  void advance(std::uint8_t *end) noexcept { cursor_ = end; }
  const std::uint8_t *cursor() const noexcept { return cursor_; }

 private:
  std::uint8_t *cursor_;
};

// Bytes in a buffer of its own that grows as needed, obtained through the library.
class growing_bytes {
 public:
  // The buffer starts at `first_capacity` bytes and then grows fourfold: large outputs take
  // few blocks and few copies.
  growing_bytes(const qels_library *lib, std::uint64_t first_capacity) noexcept
      : lib_(lib), first_capacity_(first_capacity) {}
  growing_bytes(const growing_bytes &) = delete;
  growing_bytes &operator=(const growing_bytes &) = delete;
  ~growing_bytes() {
    if (buffer_ != nullptr) free_block(lib_, buffer_);
  }

  std::uint8_t *room(std::uint64_t size) noexcept {
    if (used_ + size > capacity_) grow(used_ + size);
    return buffer_ + used_;
  }
  void advance(const std::uint8_t *end) noexcept { used_ = end - buffer_; }
  const std::uint8_t *bytes() const noexcept { return buffer_; }
  std::uint64_t length() const noexcept { return used_; }

 private:
  [[gnu::noinline]] void grow(std::uint64_t needed) noexcept {
    std::uint64_t capacity = capacity_ == 0 ? first_capacity_ : capacity_ * 4;
    if (capacity < needed) capacity = needed;
    auto *buffer = static_cast<std::uint8_t *>(alloc_bytes(lib_, capacity));
    if (used_ != 0) std::memcpy(buffer, buffer_, used_);
    if (buffer_ != nullptr) free_block(lib_, buffer_);
    buffer_ = buffer;
    capacity_ = capacity;
  }

  const qels_library *lib_;
  std::uint64_t first_capacity_;
  std::uint8_t *buffer_ = nullptr;
  std::uint64_t used_ = 0;
  std::uint64_t capacity_ = 0;
};

// The encoding, into a fixed_bytes or a growing_bytes.
template <typename Buffer>
class byte_sink {
 public:
  template <typename... Args>
  explicit byte_sink(Args &&...args) noexcept : buffer_(static_cast<Args &&>(args)...) {}

  Buffer &buffer() noexcept { return buffer_; }

  void marker(char marker) noexcept {
    std::uint8_t *out = buffer_.room(1);
    *out = static_cast<std::uint8_t>(marker);
    buffer_.advance(out + 1);
  }
  void count(std::uint32_t count) noexcept {
    buffer_.advance(put_uint(buffer_.room(kLargestPiece), count));
  }
  void count(qels_writer_prmtv_runner *runner) noexcept {
    marker(runner->marker);
    run(runner);
  }
  // A runner's own output.
  void run(qels_writer_prmtv_runner *runner) noexcept {
    std::uint8_t *out = buffer_.room(runner->length_write);
    runner->write(runner, out);
    buffer_.advance(out + runner->length_write);
  }
  // An object key: a string without its S marker.
  void key(std::uint32_t length, const char *key) noexcept {
    buffer_.advance(put_text(buffer_.room(kLargestPiece + length), length, key));
  }
  // A value that is not a container, with its marker in front when `marked`.
  [[gnu::always_inline]] void scalar(const qels_prmtv *value, bool marked) noexcept {
    std::uint64_t size = kLargestPiece;
    if (value->type == QELS_TYPE_STR || value->type == QELS_TYPE_HPN)
      size += text_of(value)->length;
    std::uint8_t *out = buffer_.room(size);
    if (marked) *out++ = static_cast<std::uint8_t>(marker_of(value->type));
    buffer_.advance(write_scalar(value, out));
  }
  // An integer item as the wider type of an upgraded container.
  void widened(const qels_prmtv *value, qels_prmtv_type target) noexcept {
    buffer_.advance(put_widened(buffer_.room(8), value, target));
  }
  void line_break(std::uint32_t) noexcept {}
  // The closing marker, which only an uncounted container has.
  void close(bool counted, char end_marker) noexcept {
    if (!counted) marker(end_marker);
  }

 private:
  Buffer buffer_;
};

// The listing, at a place that the caller has made large enough. Numbers are formatted in
// scratch space that the sink holds, not on the stack at every level of a nested value.
class listing_sink {
 public:
  explicit listing_sink(char *at) noexcept : out_(at) {}
  const char *cursor() const noexcept { return out_; }

  void marker(char marker) noexcept { out_ = put_token(out_, marker); }
  void count(std::uint32_t count) noexcept { out_ = put_uint_tokens(out_, count); }
  void count(qels_writer_prmtv_runner *runner) noexcept {
    marker(runner->marker);
    run(runner);
  }
  void run(qels_writer_prmtv_runner *runner) noexcept {
    runner->print(runner, out_);
    out_ += runner->length_print;
  }
  void key(std::uint32_t length, const char *key) noexcept {
    out_ = put_text_tokens(out_, length, key);
  }
  [[gnu::always_inline]] void scalar(const qels_prmtv *value, bool marked) noexcept {
    if (marked) marker(marker_of(value->type));
    out_ = print_scalar(value, out_, scratch_);
  }
  // Widening keeps the number, so its listing is the item's own.
  void widened(const qels_prmtv *value, qels_prmtv_type) noexcept {
    out_ = print_scalar(value, out_, scratch_);
  }
  void line_break(std::uint32_t indent) noexcept { out_ = put_line_break(out_, indent); }
  // The listing closes every form.
  void close(bool, char end_marker) noexcept { marker(end_marker); }

 private:
  char *out_;
  char scratch_[kNumberTokenCapacity];
};

}  // namespace qels::internal::writer

#endif
