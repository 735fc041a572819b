#ifndef QELSC_WRITER_FORMAT_HPP
#define QELSC_WRITER_FORMAT_HPP

// How the writer spells a value that is not a container, in bytes and in the listing, shared
// by the exported runners and by the walks behind qels_writer_write and qels_writer_print:
// big-endian payloads, the integer type of lengths and counts, number listings, texts and
// keys, and the exact length of each. Keeping them in one place keeps the paths identical.

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "internal/prmtv_record.hpp"
#include "internal/wire.hpp"
#include "qelsc/prmtv.h"

namespace qels::internal::writer {

// Largest length that the 32-bit fields can hold.
inline constexpr std::uint64_t kLengthLimit = UINT32_MAX;
// Largest listing delivered in pieces, whose whole length no 32-bit field holds. No value that
// memory can hold comes near it; it only keeps the plan's sums from wrapping.
inline constexpr std::uint64_t kPiecesLengthLimit = UINT64_MAX / 4;

// Whether some strategy accepts the value: every type of the sixteen, except that the four
// payload-less types are accepted only as the shared constants themselves. The type is read
// as a number, since a foreign record may hold one outside the enumeration.
inline bool is_writable(const qels_prmtv *value) noexcept {
  switch (raw_type(value)) {
    case QELS_TYPE_NULL:
      return value == &__qels_prmtv_null;
    case QELS_TYPE_NOOP:
      return value == &__qels_prmtv_noop;
    case QELS_TYPE_TRUE:
      return value == &__qels_prmtv_true;
    case QELS_TYPE_FALSE:
      return value == &__qels_prmtv_false;
    default:
      return raw_type(value) <= QELS_TYPE_OBJECT;
  }
}

// ---- payload bytes -----------------------------------------------------------------------

// The native bytes of `value`, most significant first.
template <typename T>
inline std::uint8_t *put_big(std::uint8_t *out, T value) noexcept {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  payload_bits<sizeof(T)> bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits = swapped_for_wire(bits);
  std::memcpy(out, &bits, sizeof bits);
  return out + sizeof(T);
}

// The integer type that qels_prmtv_uint gives a length or count: uint8, int16, int32, int64.
struct uint_form {
  std::uint8_t marker;
  std::uint8_t width;
};

inline constexpr uint_form uint_form_of(std::uint64_t n) noexcept {
  if (n <= 255) return {marker_uint8, 1};
  if (n <= 32767) return {marker_int16, 2};
  if (n <= 2147483647) return {marker_int32, 4};
  return {marker_int64, 8};
}

// Marker and big-endian payload of a length or count.
inline std::uint8_t *put_uint(std::uint8_t *out, std::uint64_t n) noexcept {
  const uint_form form = uint_form_of(n);
  *out++ = form.marker;
  switch (form.width) {
    case 1:
      return put_big(out, static_cast<std::uint8_t>(n));
    case 2:
      return put_big(out, static_cast<std::int16_t>(n));
    case 4:
      return put_big(out, static_cast<std::int32_t>(n));
    default:
      return put_big(out, static_cast<std::int64_t>(n));
  }
}

inline constexpr std::uint32_t decimal_digits(std::uint64_t n) noexcept {
  std::uint32_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

// ---- listing tokens ------------------------------------------------------------------------

// A token of the listing is a text in brackets. They look like the array markers but are the
// listing's own: [[] is the token of the marker [.
inline constexpr char kTokenOpen = '[';
inline constexpr char kTokenClose = ']';

inline char *put_token(char *out, char text) noexcept {
  out[0] = kTokenOpen;
  out[1] = text;
  out[2] = kTokenClose;
  return out + 3;
}

inline char *put_line_break(char *out, std::uint32_t indent) noexcept {
  *out++ = '\n';
  std::memset(out, ' ', indent);
  return out + indent;
}

// The longest number token: "[%f]" of a double near the largest finite value has 318
// characters; [-9223372036854775808] is the longest integer token.
inline constexpr std::size_t kNumberTokenCapacity = 400;

// "[%d]" / "[%ld]" of an integer. Returns the number of characters.
inline std::uint32_t format_integer(char *out, std::int64_t value) noexcept {
  out[0] = kTokenOpen;
  char *end = std::to_chars(out + 1, out + kNumberTokenCapacity - 1, value).ptr;
  *end++ = kTokenClose;
  return static_cast<std::uint32_t>(end - out);
}

// "[%f]" of a double: fixed notation with six digits after the point, inf, -inf, nan and -nan
// as the C library prints them.
inline std::uint32_t format_real(char *out, double value) noexcept {
  out[0] = kTokenOpen;
  char *end =
      std::to_chars(out + 1, out + kNumberTokenCapacity - 1, value, std::chars_format::fixed, 6)
          .ptr;
  *end++ = kTokenClose;
  return static_cast<std::uint32_t>(end - out);
}

// Listing length of a length or count, with its marker token: [U][3] is 6.
inline constexpr std::uint64_t uint_tokens_length(std::uint64_t n) noexcept {
  return 3 + 2 + decimal_digits(n);
}

inline char *put_uint_tokens(char *out, std::uint64_t n) noexcept {
  out = put_token(out, uint_form_of(n).marker);
  char scratch[kNumberTokenCapacity];
  const std::uint32_t length = format_integer(scratch, static_cast<std::int64_t>(n));
  std::memcpy(out, scratch, length);
  return out + length;
}

// ---- scalar payloads -------------------------------------------------------------------------

template <typename T>
inline T payload_of(const qels_prmtv *value) noexcept {
  return record_of<prmtv_scalar_record<T>>(value)->value;
}

inline const prmtv_text_record *text_of(const qels_prmtv *value) noexcept {
  return record_of<prmtv_text_record>(value);
}

// ---- integers widened by an upgrade ----------------------------------------------------------

inline constexpr std::uint32_t integer_width(qels_prmtv_type type) noexcept {
  switch (type) {
    case QELS_TYPE_INT16:
      return 2;
    case QELS_TYPE_INT32:
      return 4;
    case QELS_TYPE_INT64:
      return 8;
    default:
      return 1;
  }
}

// The number of an integer value: uint8 zero-extended, the other widths sign-extended.
inline std::int64_t integer_of(const qels_prmtv *value) noexcept {
  switch (value->type) {
    case QELS_TYPE_INT8:
      return payload_of<std::int8_t>(value);
    case QELS_TYPE_UINT8:
      return payload_of<std::uint8_t>(value);
    case QELS_TYPE_INT16:
      return payload_of<std::int16_t>(value);
    case QELS_TYPE_INT32:
      return payload_of<std::int32_t>(value);
    default:
      return payload_of<std::int64_t>(value);
  }
}

// The payload of an integer value as the wider type `target` holds it. Its listing needs no
// counterpart: the number, hence "[%d]", stays the same.
inline std::uint8_t *put_widened(std::uint8_t *out, const qels_prmtv *value,
                                 qels_prmtv_type target) noexcept {
  const std::int64_t number = integer_of(value);
  switch (target) {
    case QELS_TYPE_INT16:
      return put_big(out, static_cast<std::int16_t>(number));
    case QELS_TYPE_INT32:
      return put_big(out, static_cast<std::int32_t>(number));
    default:
      return put_big(out, number);
  }
}

// Payload bytes of a string, high-precision number or object key of `length` bytes.
inline constexpr std::uint64_t text_write_length(std::uint64_t length) noexcept {
  return 1 + uint_form_of(length).width + length;
}
// Its listing: [U][3][abc].
inline constexpr std::uint64_t text_print_length(std::uint64_t length) noexcept {
  return uint_tokens_length(length) + 2 + length;
}

// Copies `length` bytes. Keys and most strings are short, and for them two overlapping
// fixed-size moves (never outside either buffer) beat a call to memcpy.
inline void copy_text(void *out, const char *text, std::uint32_t length) noexcept {
  auto *to = static_cast<unsigned char *>(out);
  if (length >= 8 && length <= 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, text, 8);
    std::memcpy(&tail, text + length - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + length - 8, &tail, 8);
  } else if (length >= 4 && length < 8) {
    std::uint32_t head, tail;
    std::memcpy(&head, text, 4);
    std::memcpy(&tail, text + length - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + length - 4, &tail, 4);
  } else if (length < 4) {
    for (std::uint32_t i = 0; i < length; ++i) to[i] = static_cast<unsigned char>(text[i]);
  } else {
    std::memcpy(to, text, length);
  }
}

inline std::uint8_t *put_text(std::uint8_t *out, std::uint32_t length, const char *text) noexcept {
  out = put_uint(out, length);
  copy_text(out, text, length);
  return out + length;
}

inline char *put_text_tokens(char *out, std::uint32_t length, const char *text) noexcept {
  out = put_uint_tokens(out, length);
  *out++ = kTokenOpen;
  copy_text(out, text, length);
  out += length;
  *out++ = kTokenClose;
  return out;
}

// Payload byte count of a value that is not a container.
inline std::uint64_t scalar_write_length(const qels_prmtv *value) noexcept {
  switch (value->type) {
    case QELS_TYPE_INT8:
    case QELS_TYPE_UINT8:
    case QELS_TYPE_CHAR:
      return 1;
    case QELS_TYPE_INT16:
      return 2;
    case QELS_TYPE_INT32:
    case QELS_TYPE_FLOAT32:
      return 4;
    case QELS_TYPE_INT64:
    case QELS_TYPE_FLOAT64:
      return 8;
    case QELS_TYPE_STR:
    case QELS_TYPE_HPN:
      return text_write_length(text_of(value)->length);
    default:
      return 0;
  }
}

[[gnu::always_inline]] inline std::uint8_t *write_scalar(const qels_prmtv *value,
                                                         std::uint8_t *out) noexcept {
  switch (value->type) {
    case QELS_TYPE_INT8:
      return put_big(out, payload_of<std::int8_t>(value));
    case QELS_TYPE_UINT8:
      return put_big(out, payload_of<std::uint8_t>(value));
    case QELS_TYPE_CHAR:
      return put_big(out, payload_of<char>(value));
    case QELS_TYPE_INT16:
      return put_big(out, payload_of<std::int16_t>(value));
    case QELS_TYPE_INT32:
      return put_big(out, payload_of<std::int32_t>(value));
    case QELS_TYPE_FLOAT32:
      return put_big(out, payload_of<float>(value));
    case QELS_TYPE_INT64:
      return put_big(out, payload_of<std::int64_t>(value));
    case QELS_TYPE_FLOAT64:
      return put_big(out, payload_of<double>(value));
    case QELS_TYPE_STR:
    case QELS_TYPE_HPN:
      return put_text(out, text_of(value)->length, text_of(value)->text);
    default:
      return out;
  }
}

// The number token of a numeric value into scratch (kNumberTokenCapacity characters);
// returns its length, or 0 for a value that is not a number.
[[gnu::always_inline]] inline std::uint32_t format_number(char *scratch,
                                                          const qels_prmtv *value) noexcept {
  switch (value->type) {
    case QELS_TYPE_INT8:
      return format_integer(scratch, payload_of<std::int8_t>(value));
    case QELS_TYPE_UINT8:
      return format_integer(scratch, payload_of<std::uint8_t>(value));
    case QELS_TYPE_INT16:
      return format_integer(scratch, payload_of<std::int16_t>(value));
    case QELS_TYPE_INT32:
      return format_integer(scratch, payload_of<std::int32_t>(value));
    case QELS_TYPE_INT64:
      return format_integer(scratch, payload_of<std::int64_t>(value));
    case QELS_TYPE_FLOAT32:
      return format_real(scratch, static_cast<double>(payload_of<float>(value)));
    case QELS_TYPE_FLOAT64:
      return format_real(scratch, payload_of<double>(value));
    default:
      return 0;
  }
}

// Payload listing length of a value that is not a container.
inline std::uint64_t scalar_print_length(const qels_prmtv *value) noexcept {
  switch (value->type) {
    case QELS_TYPE_NULL:
    case QELS_TYPE_NOOP:
    case QELS_TYPE_TRUE:
    case QELS_TYPE_FALSE:
      return 0;
    case QELS_TYPE_CHAR:
      return 3;
    case QELS_TYPE_STR:
    case QELS_TYPE_HPN:
      return text_print_length(text_of(value)->length);
    default: {
      char scratch[kNumberTokenCapacity];
      return format_number(scratch, value);
    }
  }
}

// The payload listing of a value that is not a container. Numbers are formatted in `scratch`
// (kNumberTokenCapacity characters) first: only then is their length known.
[[gnu::always_inline]] inline char *print_scalar(const qels_prmtv *value, char *out,
                                                 char *scratch) noexcept {
  switch (value->type) {
    case QELS_TYPE_NULL:
    case QELS_TYPE_NOOP:
    case QELS_TYPE_TRUE:
    case QELS_TYPE_FALSE:
      return out;
    case QELS_TYPE_CHAR:
      return put_token(out, payload_of<char>(value));
    case QELS_TYPE_STR:
    case QELS_TYPE_HPN:
      return put_text_tokens(out, text_of(value)->length, text_of(value)->text);
    default: {
      const std::uint32_t length = format_number(scratch, value);
      std::memcpy(out, scratch, length);
      return out + length;
    }
  }
}

}  // namespace qels::internal::writer

#endif
