// One-line descriptions of values for diagnostics ("int8 -1", "str 3 <abc>", "array 2").
//
// The length and the copy come from the same formatter, so the two always agree. Scalars go
// through snprintf with the documented formats. Texts are composed by hand: "%.*s" takes its
// precision as an int, and a text longer than INT_MAX bytes would turn into a negative
// precision, i.e. an unbounded read past the text. Composing by hand keeps the same output
// (the text is shown up to its first zero byte, at most `length` bytes) for every length.

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "internal/prmtv_record.hpp"
#include "qelsc/prmtv_container.h"
#include "qelsc/prmtv_debug.h"

namespace {

using namespace qels::internal;

template <typename T>
T payload(const qels_prmtv *value) noexcept {
  return record_of<prmtv_scalar_record<T>>(value)->value;
}

// "str 3 <abc>": the prefix, the text up to its first zero byte (at most `length` bytes), ">".
std::int64_t describe_text(const qels_prmtv *value, char *destination) noexcept {
  const auto *record = record_of<prmtv_text_record>(value);
  char prefix[32];
  const int prefix_length =
      raw_type(value) == QELS_TYPE_STR
          ? std::snprintf(prefix, sizeof prefix, "str %" PRIu32 " <", record->length)
          : std::snprintf(prefix, sizeof prefix, "hpn %" PRIu32 " <", record->length);
  const void *zero = record->length != 0 ? std::memchr(record->text, 0, record->length) : nullptr;
  const std::size_t shown =
      zero != nullptr ? static_cast<std::size_t>(static_cast<const char *>(zero) - record->text)
                      : record->length;
  const std::uint64_t total = static_cast<std::uint64_t>(prefix_length) + shown + 1;
  if (destination != nullptr) {
    std::memcpy(destination, prefix, static_cast<std::size_t>(prefix_length));
    if (shown != 0) std::memcpy(destination + prefix_length, record->text, shown);
    destination[total - 1] = '>';
    destination[total] = '\0';
  }
  return static_cast<std::int64_t>(total);
}

// Returns the description's length and, when `destination` is not null, writes it and a
// terminating zero into the `room` bytes there; -1 when the value has no description (an
// unknown type, or a container whose glue does not report its count).
std::int64_t describe(const qels_prmtv *value, char *destination, std::size_t room) noexcept {
  switch (raw_type(value)) {
    case QELS_TYPE_NULL:
      return std::snprintf(destination, room, "%s", "null");
    case QELS_TYPE_NOOP:
      return std::snprintf(destination, room, "%s", "noop");
    case QELS_TYPE_TRUE:
      return std::snprintf(destination, room, "%s", "true");
    case QELS_TYPE_FALSE:
      return std::snprintf(destination, room, "%s", "false");
    case QELS_TYPE_INT8:
      return std::snprintf(destination, room, "int8 %d", payload<std::int8_t>(value));
    case QELS_TYPE_UINT8:
      return std::snprintf(destination, room, "uint8 %u",
                           static_cast<unsigned>(payload<std::uint8_t>(value)));
    case QELS_TYPE_INT16:
      return std::snprintf(destination, room, "int16 %d", payload<std::int16_t>(value));
    case QELS_TYPE_INT32:
      return std::snprintf(destination, room, "int32 %" PRId32, payload<std::int32_t>(value));
    case QELS_TYPE_INT64:
      return std::snprintf(destination, room, "int64 %" PRId64, payload<std::int64_t>(value));
    case QELS_TYPE_FLOAT32:
      return std::snprintf(destination, room, "float32 %f",
                           static_cast<double>(payload<float>(value)));
    case QELS_TYPE_FLOAT64:
      return std::snprintf(destination, room, "float64 %f", payload<double>(value));
    case QELS_TYPE_CHAR:
      // A zero byte is printed too: it is one of the description's characters.
      return std::snprintf(destination, room, "char %c", payload<char>(value));
    case QELS_TYPE_ARRAY: {
      std::uint32_t count = 0;
      if (qels_prmtv_array_get_length(value, &count) != QELS_OK) return -1;
      return std::snprintf(destination, room, "array %" PRIu32, count);
    }
    case QELS_TYPE_OBJECT: {
      std::uint32_t count = 0;
      if (qels_prmtv_object_get_length(value, &count) != QELS_OK) return -1;
      return std::snprintf(destination, room, "object %" PRIu32, count);
    }
    case QELS_TYPE_STR:
    case QELS_TYPE_HPN:
      return describe_text(value, destination);
  }
  return -1;
}

// Descriptions are counted in 32 bits and the caller allocates length + 1 bytes, so a
// description of UINT32_MAX characters or more (only a text of nearly 4 GiB gets there) is
// refused rather than reported with a wrapped length.
bool countable(std::int64_t length) noexcept { return length >= 0 && length < UINT32_MAX; }

}  // namespace

extern "C" {

QELS_API qels_result qels_prmtv_debug_string_get_length(const qels_prmtv *value, uint32_t *out) {
  if (value == nullptr || out == nullptr) return QELS_ERROR;
  const std::int64_t length = describe(value, nullptr, 0);
  if (!countable(length)) return QELS_ERROR;
  *out = static_cast<std::uint32_t>(length);
  return QELS_OK;
}

QELS_API qels_result qels_prmtv_debug_string_copy(const qels_prmtv *value, char *destination) {
  if (value == nullptr || destination == nullptr) return QELS_ERROR;
  // Measure first: a value without a description writes nothing, and the write is bounded
  // by the measured length (the buffer holds length + 1 bytes by contract).
  const std::int64_t length = describe(value, nullptr, 0);
  if (!countable(length)) return QELS_ERROR;
  describe(value, destination, static_cast<std::size_t>(length) + 1);
  return QELS_OK;
}

}  // extern "C"
