#ifndef QELSC_WRITER_SINKS_HPP
#define QELSC_WRITER_SINKS_HPP

// Where the writer's output goes. A byte sink takes the UBJSON encoding, a listing sink the
// bracketed listing; both take the same pieces (a marker, a count, a key, a scalar with or
// without its marker, a line break, a container's close), so that one walk of a value or of a
// runner serves both outputs. A piece the output has no place for (a line break in the bytes,
// the closing marker of a counted container) is dropped by the sink.
//
// The place where the next piece goes is not kept in the sink: every piece takes it and
// returns the place after it, so that it stays in a register through the walk. A sink holds
// only what does not change from piece to piece.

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
struct fixed_bytes {
  std::uint8_t *room(std::uint8_t *at, std::uint64_t) noexcept { return at; }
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

  // Where the output starts; null until the first piece has asked for room.
  std::uint8_t *start() const noexcept { return buffer_; }
  // `at` when `size` more bytes fit there, else the same place in a larger buffer.
  std::uint8_t *room(std::uint8_t *at, std::uint64_t size) noexcept {
    if (size > static_cast<std::uint64_t>(end_ - at)) return grow(at, size);
    return at;
  }

 private:
  [[gnu::noinline]] std::uint8_t *grow(std::uint8_t *at, std::uint64_t size) noexcept {
    const std::uint64_t used = at - buffer_;
    std::uint64_t capacity = capacity_ == 0 ? first_capacity_ : capacity_ * 4;
    if (capacity < used + size) capacity = used + size;
    auto *buffer = static_cast<std::uint8_t *>(alloc_bytes(lib_, capacity));
    if (used != 0) std::memcpy(buffer, buffer_, used);
    if (buffer_ != nullptr) free_block(lib_, buffer_);
    buffer_ = buffer;
    end_ = buffer + capacity;
    capacity_ = capacity;
    return buffer + used;
  }

  const qels_library *lib_;
  std::uint64_t first_capacity_;
  std::uint8_t *buffer_ = nullptr;
  std::uint8_t *end_ = nullptr;
  std::uint64_t capacity_ = 0;
};

// The encoding, into a fixed_bytes or a growing_bytes.
template <typename Buffer>
class byte_sink {
 public:
  using position = std::uint8_t *;

  template <typename... Args>
  explicit byte_sink(Args &&...args) noexcept : buffer_(static_cast<Args &&>(args)...) {}

  Buffer &buffer() noexcept { return buffer_; }

  position marker(position at, char marker) noexcept {
    at = buffer_.room(at, 1);
    *at = static_cast<std::uint8_t>(marker);
    return at + 1;
  }
  position count(position at, std::uint32_t count) noexcept {
    return put_uint(buffer_.room(at, kLargestPiece), count);
  }
  position count(position at, qels_writer_prmtv_runner *runner) noexcept {
    return run(marker(at, runner->marker), runner);
  }
  // A runner's own output.
  position run(position at, qels_writer_prmtv_runner *runner) noexcept {
    at = buffer_.room(at, runner->length_write);
    runner->write(runner, at);
    return at + runner->length_write;
  }
  // An object key: a string without its S marker.
  position key(position at, std::uint32_t length, const char *key) noexcept {
    return put_text(buffer_.room(at, kLargestPiece + length), length, key);
  }
  // A value that is not a container, with its marker in front when `marked`.
  [[gnu::always_inline]] position scalar(position at, const qels_prmtv *value,
                                         bool marked) noexcept {
    std::uint64_t size = kLargestPiece;
    if (value->type == QELS_TYPE_STR || value->type == QELS_TYPE_HPN)
      size += text_of(value)->length;
    at = buffer_.room(at, size);
    if (marked) *at++ = static_cast<std::uint8_t>(marker_of(value->type));
    return write_scalar(value, at);
  }
  // An integer item as the wider type of an upgraded container.
  position widened(position at, const qels_prmtv *value, qels_prmtv_type target) noexcept {
    return put_widened(buffer_.room(at, 8), value, target);
  }
  position line_break(position at, std::uint32_t) noexcept { return at; }
  // The closing marker, which only an uncounted container has.
  position close(position at, bool counted, char end_marker) noexcept {
    return counted ? at : marker(at, end_marker);
  }

 private:
  Buffer buffer_;
};

// The listing, at a place that the caller has made large enough. Numbers are formatted in
// `scratch` (kNumberTokenCapacity characters) first; a sink that lists no values, only
// runners, needs none.
class listing_sink {
 public:
  using position = char *;

  explicit listing_sink(char *scratch) noexcept : scratch_(scratch) {}

  position marker(position at, char marker) noexcept { return put_token(at, marker); }
  position count(position at, std::uint32_t count) noexcept { return put_uint_tokens(at, count); }
  position count(position at, qels_writer_prmtv_runner *runner) noexcept {
    return run(marker(at, runner->marker), runner);
  }
  position run(position at, qels_writer_prmtv_runner *runner) noexcept {
    runner->print(runner, at);
    return at + runner->length_print;
  }
  position key(position at, std::uint32_t length, const char *key) noexcept {
    return put_text_tokens(at, length, key);
  }
  [[gnu::always_inline]] position scalar(position at, const qels_prmtv *value,
                                         bool marked) noexcept {
    if (marked) at = marker(at, marker_of(value->type));
    return print_scalar(value, at, scratch_);
  }
  // Widening keeps the number, so its listing is the item's own.
  position widened(position at, const qels_prmtv *value, qels_prmtv_type) noexcept {
    return print_scalar(value, at, scratch_);
  }
  position line_break(position at, std::uint32_t indent) noexcept {
    return put_line_break(at, indent);
  }
  // The listing closes every form.
  position close(position at, bool, char end_marker) noexcept { return marker(at, end_marker); }

 private:
  char *scratch_;
};

}  // namespace qels::internal::writer

#endif
