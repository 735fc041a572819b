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

#include <cassert>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/packed_numbers.hpp"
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
  // The payloads of `count` native numbers of a packable type, back to back, in one pass.
  position numbers(position at, std::uint32_t type, const void *numbers,
                   std::uint32_t count) noexcept {
    const std::uint64_t bytes = std::uint64_t{count} * packed_width(type);
    at = buffer_.room(at, bytes);
    copy_swapped(type, at, numbers, count);
    return at + bytes;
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

// The longest piece of a listing handed over in pieces.
inline constexpr std::uint32_t kPieceLength = QELS_WRITER_PRINT_PIECE_LENGTH;

// The listing in pieces: a buffer of `capacity` characters that goes to would_print whenever
// the next part of the listing does not fit in what is left of it, and once more at the end.
// A part that may be longer than the buffer (a text, a key, an indentation) is cut where the
// buffer fills; every other part (a token, a number, a count) is kept whole in one piece. The
// capacity is kPieceLength, or the listing's whole length when that is shorter: then the
// listing goes out in one piece, as qels_writer_print would hand it over. Numbers are formatted
// in `scratch` (kNumberTokenCapacity characters) first.
class piece_sink {
 public:
  using position = char *;

  piece_sink(qels_writer *writer, char *buffer, std::uint32_t capacity, char *scratch) noexcept
      : writer_(writer), buffer_(buffer), end_(buffer + capacity), scratch_(scratch) {}

  position marker(position at, char marker) noexcept { return put_token(room(at, 3), marker); }
  position count(position at, std::uint32_t count) noexcept {
    return put_uint_tokens(room(at, uint_tokens_length(count)), count);
  }
  position key(position at, std::uint32_t length, const char *key) noexcept {
    return text_tokens(at, length, key);
  }
  position scalar(position at, const qels_prmtv *value, bool marked) noexcept {
    if (marked) at = marker(at, marker_of(value->type));
    switch (value->type) {
      case QELS_TYPE_NULL:
      case QELS_TYPE_NOOP:
      case QELS_TYPE_TRUE:
      case QELS_TYPE_FALSE:
        return at;
      case QELS_TYPE_CHAR:
        return marker(at, payload_of<char>(value));
      case QELS_TYPE_STR:
      case QELS_TYPE_HPN:
        return text_tokens(at, text_of(value)->length, text_of(value)->text);
      default:
        return number(at, value);
    }
  }
  position widened(position at, const qels_prmtv *value, qels_prmtv_type) noexcept {
    return number(at, value);
  }
  position line_break(position at, std::uint32_t indent) noexcept {
    at = room(at, 1);
    *at++ = '\n';
    return repeat(at, ' ', indent);
  }
  position close(position at, bool, char end_marker) noexcept { return marker(at, end_marker); }

  // Hands over the last piece: what the buffer holds, or an empty piece when nothing has been
  // handed over at all. Returns the length of all the pieces.
  std::uint64_t finish(position at) noexcept {
    if (at != buffer_ || !delivered_) deliver(at);
    return total_;
  }

 private:
  // `at`, when `size` more characters fit there; else the start of the buffer, once what it
  // holds has gone out. `size` is never more than the capacity: a part longer than the buffer
  // goes through copy or repeat.
  position room(position at, std::uint64_t size) noexcept {
    assert(size <= static_cast<std::uint64_t>(end_ - buffer_));
    return size > static_cast<std::uint64_t>(end_ - at) ? deliver(at) : at;
  }

  [[gnu::noinline]] position deliver(position at) noexcept {
    const auto length = static_cast<std::uint32_t>(at - buffer_);
    writer_->context->would_print(writer_->context, buffer_, length);
    delivered_ = true;
    total_ += length;
    return buffer_;
  }

  position copy(position at, const char *text, std::uint32_t length) noexcept {
    while (length > static_cast<std::uint64_t>(end_ - at)) {
      const auto part = static_cast<std::uint32_t>(end_ - at);
      std::memcpy(at, text, part);
      text += part;
      length -= part;
      at = deliver(end_);
    }
    copy_text(at, text, length);
    return at + length;
  }

  position repeat(position at, char c, std::uint32_t count) noexcept {
    while (count > static_cast<std::uint64_t>(end_ - at)) {
      const auto part = static_cast<std::uint32_t>(end_ - at);
      std::memset(at, c, part);
      count -= part;
      at = deliver(end_);
    }
    std::memset(at, c, count);
    return at + count;
  }

  // [U][3][abc]: the length's tokens and the opening bracket in one piece, the text cut where
  // it must be.
  position text_tokens(position at, std::uint32_t length, const char *text) noexcept {
    at = put_uint_tokens(room(at, uint_tokens_length(length) + 1), length);
    *at++ = kTokenOpen;
    at = copy(at, text, length);
    at = room(at, 1);
    *at++ = kTokenClose;
    return at;
  }

  position number(position at, const qels_prmtv *value) noexcept {
    const std::uint32_t length = format_number(scratch_, value);
    at = room(at, length);
    std::memcpy(at, scratch_, length);
    return at + length;
  }

  qels_writer *writer_;
  char *buffer_;
  char *end_;
  char *scratch_;
  bool delivered_ = false;
  std::uint64_t total_ = 0;
};

}  // namespace qels::internal::writer

#endif
