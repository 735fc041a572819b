// The twelve processors of fixed-size values, from one template in three shapes: no payload
// (null, no-op, true, false), a one-byte payload (int8, uint8, char) and a multi-byte
// big-endian payload (int16, int32, int64, float32, float64).

#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/parser_factories.hpp"
#include "internal/parser_state.hpp"
#include "qelsc/endian.h"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"
#include "qelsc/processor.h"

namespace qels::internal {
namespace {

// Payload state of a multi-byte processor with the payload bytes kept right behind it.
struct longint_payload {
  longint_state head;
  std::uint8_t storage[8];
};

template <typename T>
using make_f = qels_result (*)(qels_library *, T, qels_prmtv **);

// One member of the family: payload type, payload width and value constructor.
template <typename T, std::uint32_t Width, make_f<T> Make>
struct payload_traits {
  using value_type = T;
  static constexpr std::uint32_t width = Width;
  static constexpr make_f<T> make = Make;
};

template <typename Traits>
struct scalar_processor {
  using T = typename Traits::value_type;
  static constexpr std::uint32_t width = Traits::width;
  static_assert(width == sizeof(T) && width <= sizeof(longint_payload::storage));

  static qels_result create(qels_processor *asking, const char *name,
                            qels_processor_read_char_f read_char, qels_processor **out) noexcept {
    if constexpr (width == 1) {
      *out = new_bare_processor(asking, name, nullptr, nullptr, read_char);
    } else {
      qels_processor *processor = new_processor<longint_payload>(asking, name, nullptr, read_char,
                                                                 qels_processor_longint_free);
      auto *payload = state_of<longint_payload>(processor);
      payload->head.buffer = payload->storage;
      *out = processor;
    }
    return QELS_OK;
  }

  // Builds the value from the collected big-endian bytes, hands it up and ends this processor.
  static void deliver(qels_processor *processor, const std::uint8_t *big_endian) noexcept {
    std::uint8_t native[width];
    qels_endian_convert_big_to_native(big_endian, native, width);
    T number;
    std::memcpy(&number, native, width);
    qels_prmtv *value = nullptr;
    Traits::make(lib_of(processor), number, &value);
    qels_parser_give_control(processor->parser, processor->parent, value);
    processor->free(processor);
  }

  static void read_char(qels_processor *processor, std::uint8_t byte) noexcept {
    if constexpr (width == 1) {
      deliver(processor, &byte);
    } else {
      longint_state *state = &state_of<longint_payload>(processor)->head;
      state->buffer[state->received++] = byte;
      if (state->received == width) deliver(processor, state->buffer);
    }
  }
};

using int8_processor = scalar_processor<payload_traits<int8_t, 1, qels_prmtv_int8>>;
using uint8_processor = scalar_processor<payload_traits<uint8_t, 1, qels_prmtv_uint8>>;
using char_processor = scalar_processor<payload_traits<char, 1, qels_prmtv_char>>;
using int16_processor = scalar_processor<payload_traits<int16_t, 2, qels_prmtv_int16>>;
using int32_processor = scalar_processor<payload_traits<int32_t, 4, qels_prmtv_int32>>;
using int64_processor = scalar_processor<payload_traits<int64_t, 8, qels_prmtv_int64>>;
using float32_processor = scalar_processor<payload_traits<float, 4, qels_prmtv_float32>>;
using float64_processor = scalar_processor<payload_traits<double, 8, qels_prmtv_float64>>;

// The four values without payload: the marker alone makes the shared constant.
qels_result create_constant(qels_processor *asking, const char *name, qels_prmtv *constant,
                            qels_processor **out) noexcept {
  *out = new_bare_processor(asking, name, constant, qels_processor_no_length_got_control, nullptr);
  return QELS_OK;
}

}  // namespace
}  // namespace qels::internal

using namespace qels::internal;

extern "C" {

const qels_processor_factory qels_processor_factory_null = {marker_null, qels_processor_null};
const qels_processor_factory qels_processor_factory_noop = {marker_noop, qels_processor_noop};
const qels_processor_factory qels_processor_factory_true = {marker_true, qels_processor_true};
const qels_processor_factory qels_processor_factory_false = {marker_false, qels_processor_false};
const qels_processor_factory qels_processor_factory_int8 = {marker_int8, qels_processor_int8};
const qels_processor_factory qels_processor_factory_uint8 = {marker_uint8, qels_processor_uint8};
const qels_processor_factory qels_processor_factory_int16 = {marker_int16, qels_processor_int16};
const qels_processor_factory qels_processor_factory_int32 = {marker_int32, qels_processor_int32};
const qels_processor_factory qels_processor_factory_int64 = {marker_int64, qels_processor_int64};
const qels_processor_factory qels_processor_factory_float32 = {marker_float32,
                                                               qels_processor_float32};
const qels_processor_factory qels_processor_factory_float64 = {marker_float64,
                                                               qels_processor_float64};
const qels_processor_factory qels_processor_factory_char = {marker_char, qels_processor_char};

QELS_API qels_result qels_processor_null(qels_processor *asking, qels_processor **out) {
  return create_constant(asking, "null", qels_prmtv_null(), out);
}
QELS_API qels_result qels_processor_noop(qels_processor *asking, qels_processor **out) {
  return create_constant(asking, "noop", qels_prmtv_noop(), out);
}
QELS_API qels_result qels_processor_true(qels_processor *asking, qels_processor **out) {
  return create_constant(asking, "true", qels_prmtv_true(), out);
}
QELS_API qels_result qels_processor_false(qels_processor *asking, qels_processor **out) {
  return create_constant(asking, "false", qels_prmtv_false(), out);
}

QELS_API void qels_processor_no_length_got_control(qels_processor *processor,
                                                   qels_prmtv * /*present*/) {
  qels_parser_give_control(processor->parser, processor->parent,
                           static_cast<qels_prmtv *>(processor->userdata));
  processor->free(processor);
}

QELS_API qels_result qels_processor_int8(qels_processor *asking, qels_processor **out) {
  return int8_processor::create(asking, "int8", qels_processor_int8_read_char, out);
}
QELS_API qels_result qels_processor_uint8(qels_processor *asking, qels_processor **out) {
  return uint8_processor::create(asking, "uint8", qels_processor_uint8_read_char, out);
}
QELS_API qels_result qels_processor_char(qels_processor *asking, qels_processor **out) {
  return char_processor::create(asking, "char", qels_processor_char_read_char, out);
}
QELS_API qels_result qels_processor_int16(qels_processor *asking, qels_processor **out) {
  return int16_processor::create(asking, "int16", qels_processor_int16_read_char, out);
}
QELS_API qels_result qels_processor_int32(qels_processor *asking, qels_processor **out) {
  return int32_processor::create(asking, "int32", qels_processor_int32_read_char, out);
}
QELS_API qels_result qels_processor_int64(qels_processor *asking, qels_processor **out) {
  return int64_processor::create(asking, "int64", qels_processor_int64_read_char, out);
}
QELS_API qels_result qels_processor_float32(qels_processor *asking, qels_processor **out) {
  return float32_processor::create(asking, "float32", qels_processor_float32_read_char, out);
}
QELS_API qels_result qels_processor_float64(qels_processor *asking, qels_processor **out) {
  return float64_processor::create(asking, "float64", qels_processor_float64_read_char, out);
}

QELS_API void qels_processor_int8_read_char(qels_processor *processor, uint32_t, uint8_t byte) {
  int8_processor::read_char(processor, byte);
}
QELS_API void qels_processor_uint8_read_char(qels_processor *processor, uint32_t, uint8_t byte) {
  uint8_processor::read_char(processor, byte);
}
QELS_API void qels_processor_char_read_char(qels_processor *processor, uint32_t, uint8_t byte) {
  char_processor::read_char(processor, byte);
}
QELS_API void qels_processor_int16_read_char(qels_processor *processor, uint32_t, uint8_t byte) {
  int16_processor::read_char(processor, byte);
}
QELS_API void qels_processor_int32_read_char(qels_processor *processor, uint32_t, uint8_t byte) {
  int32_processor::read_char(processor, byte);
}
QELS_API void qels_processor_int64_read_char(qels_processor *processor, uint32_t, uint8_t byte) {
  int64_processor::read_char(processor, byte);
}
QELS_API void qels_processor_float32_read_char(qels_processor *processor, uint32_t, uint8_t byte) {
  float32_processor::read_char(processor, byte);
}
QELS_API void qels_processor_float64_read_char(qels_processor *processor, uint32_t, uint8_t byte) {
  float64_processor::read_char(processor, byte);
}

QELS_API void qels_processor_longint_free(void *processor) {
  // Buffer and payload state live in the processor's own block.
  auto *record = static_cast<qels_processor *>(processor);
  free_block(lib_of(record), record);
}

}  // extern "C"
