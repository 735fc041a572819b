// The twelve processors of fixed-size values, from one template in three shapes: no payload
// (null, no-op, true, false), a one-byte payload (int8, uint8, char) and a multi-byte
// big-endian payload (int16, int32, int64, float32, float64).

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "parser/blocks.hpp"
#include "parser/factories.hpp"
#include "parser/fast_paths.hpp"
#include "parser/processor_kinds.hpp"
#include "parser/processor_states.hpp"
#include "parser/wire_numbers.hpp"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"
#include "qelsc/processor.h"

namespace qels::internal {
namespace {

// One member of the family: payload type, payload width and value type. SmallInt marks the
// integers a length can come as, whose records the parser recycles.
template <typename T, std::uint32_t Width, qels_prmtv_type Type, bool SmallInt = false>
struct payload_traits {
  using value_type = T;
  // Zero is never used as a width here; the constants without payload have no traits and enter the
  // marker table with width 0.
  static constexpr std::uint32_t width = Width;
  static constexpr qels_prmtv_type type = Type;
  // QELS_TYPE_NULL serves as "not a small integer", which is unambiguous because null has no
  // payload and so never instantiates these traits.
  static constexpr qels_prmtv_type small_int_tag = SmallInt ? Type : QELS_TYPE_NULL;
};

// Both ways of reading a value end in build. A processor made by create gathers bytes in read_char
// and passes them to deliver, while build_scalar reaches build through the marker table, without a
// processor.
template <typename Traits>
struct scalar_processor {
  using T = typename Traits::value_type;
  static constexpr std::uint32_t width = Traits::width;
  // The width must equal the size of T because from_big_endian fills a whole T, and it must fit
  // the inline storage because read_char does no bounds check of its own.
  static_assert(width == sizeof(T) && width <= sizeof(longint_payload::storage));

  static qels_result create(qels_processor *asking, const char *name,
                            qels_processor_read_char_f read_char, qels_processor **out) noexcept {
    // A one-byte payload is complete as soon as it arrives, so it needs no state record to collect
    // into.
    if constexpr (width == 1) {
      *out = new_bare_processor(asking, name, nullptr, nullptr, read_char);
    } else {
      qels_processor *processor = new_processor<longint_payload>(asking, name, nullptr, read_char,
                                                                 qels_processor_longint_free);
      auto *payload = state_of<longint_payload>(processor);
      // The buffer points into the same block as the record holding the pointer, so the payload
      // cannot be copied or moved elsewhere without setting this again.
      payload->head.buffer = payload->storage;
      // The width is also kept at run time for take_payload_run, which handles every multi-byte
      // type without knowing T.
      payload->head.width = width;
      *out = processor;
    }
    return QELS_OK;
  }

  // Builds the value from the collected big-endian bytes, hands it up and ends this processor.
  static void deliver(qels_processor *processor, const std::uint8_t *big_endian) noexcept {
    // For multi-byte types the bytes lie in the processor's own storage, so the value has to be
    // built before the processor is released.
    qels_prmtv *value = build(processor->parser, big_endian);
    // Parser and parent are read from the processor, so control is handed up first and the release
    // comes last.
    qels_parser_give_control(processor->parser, processor->parent, value);
    release_processor(processor);
  }

  // The value of the big-endian payload: the record its constructor makes.
  static qels_prmtv *build(qels_parser *parser, const std::uint8_t *big_endian) noexcept {
    // For example, the int16 payload 01 02 becomes 258, whatever the byte order of the host.
    const T number = from_big_endian<T>(big_endian);
    void *block = nullptr;
    // The recycled small integers share one block size, and the assertion below stops the build if
    // a record of another size is marked as one of them.
    if constexpr (Traits::small_int_tag != QELS_TYPE_NULL) {
      // In a block the parser may have waiting.
      static_assert(sizeof(prmtv_scalar_record<T>) == small_int_record_size);
      block = take_block(parser, block_small_int, small_int_record_size);
    } else {
      block = alloc_bytes(parser->lib, sizeof(prmtv_scalar_record<T>));
    }
    // Constructs the record in the block obtained above, so this step allocates nothing itself.
    return reinterpret_cast<qels_prmtv *>(
        ::new (block) prmtv_scalar_record<T>{parser->lib, Traits::type, number});
  }

  static void read_char(qels_processor *processor, std::uint8_t byte) noexcept {
    if constexpr (width == 1) {
      deliver(processor, &byte);
    } else {
      longint_state *state = &state_of<longint_payload>(processor)->head;
      // The byte is stored at the old count and the count then grows, so received always equals
      // the number of bytes held.
      state->buffer[state->received++] = byte;
      // For an int32 the fourth byte makes received 4 and delivers. Delivery releases the
      // processor, so nothing may touch state after this call.
      if (state->received == width) deliver(processor, state->buffer);
    }
  }
};

using int8_processor = scalar_processor<payload_traits<int8_t, 1, QELS_TYPE_INT8, true>>;
using uint8_processor = scalar_processor<payload_traits<uint8_t, 1, QELS_TYPE_UINT8, true>>;
using char_processor = scalar_processor<payload_traits<char, 1, QELS_TYPE_CHAR>>;
using int16_processor = scalar_processor<payload_traits<int16_t, 2, QELS_TYPE_INT16, true>>;
using int32_processor = scalar_processor<payload_traits<int32_t, 4, QELS_TYPE_INT32, true>>;
using int64_processor = scalar_processor<payload_traits<int64_t, 8, QELS_TYPE_INT64>>;
using float32_processor = scalar_processor<payload_traits<float, 4, QELS_TYPE_FLOAT32>>;
using float64_processor = scalar_processor<payload_traits<double, 8, QELS_TYPE_FLOAT64>>;

// The four values without payload: the marker alone makes the shared constant.
qels_result create_constant(qels_processor *asking, const char *name, qels_prmtv *constant,
                            qels_processor **out) noexcept {
  *out = new_bare_processor(asking, name, constant, qels_processor_no_length_got_control, nullptr);
  return QELS_OK;
}

}  // namespace

namespace {

// What the parse loop needs to take a scalar value at once, for each marker byte.
struct scalar_kind {
  // Needed besides the width, because null, no-op, true and false are scalars of width 0, the same
  // width an unfilled entry has.
  bool is_scalar;
  std::uint8_t width;
  // Null in the entries of markers that are not scalars.
  qels_prmtv *(*build)(qels_parser *parser, const std::uint8_t *payload);
};

// Gives a constant's getter the signature of the other builders. Both arguments are ignored, so a
// constant can be built without any payload bytes.
template <qels_prmtv *(*Constant)()>
qels_prmtv *build_constant(qels_parser *, const std::uint8_t *) noexcept {
  return Constant();
}

template <typename Processor>
constexpr scalar_kind payload_kind() {
  return {true, static_cast<std::uint8_t>(Processor::width), Processor::build};
}

// The table starts zeroed, so a marker not assigned here has is_scalar false and no builder. A new
// scalar type needs its entry here as well as its factory and processor functions.
constexpr std::array<scalar_kind, 256> make_scalar_kinds() {
  std::array<scalar_kind, 256> kinds{};
  kinds[marker_null] = {true, 0, build_constant<qels_prmtv_null>};
  kinds[marker_noop] = {true, 0, build_constant<qels_prmtv_noop>};
  kinds[marker_true] = {true, 0, build_constant<qels_prmtv_true>};
  kinds[marker_false] = {true, 0, build_constant<qels_prmtv_false>};
  kinds[marker_int8] = payload_kind<int8_processor>();
  kinds[marker_uint8] = payload_kind<uint8_processor>();
  kinds[marker_char] = payload_kind<char_processor>();
  kinds[marker_int16] = payload_kind<int16_processor>();
  kinds[marker_int32] = payload_kind<int32_processor>();
  kinds[marker_int64] = payload_kind<int64_processor>();
  kinds[marker_float32] = payload_kind<float32_processor>();
  kinds[marker_float64] = payload_kind<float64_processor>();
  return kinds;
}

constexpr std::array<scalar_kind, 256> kScalarKinds = make_scalar_kinds();

}  // namespace

// Maps a marker to its payload width: 0 for null, 4 for int32, 8 for float64. Since 0 is a real
// width, other markers get not_a_scalar instead.
constexpr std::array<std::uint8_t, 256> make_scalar_widths() {
  std::array<std::uint8_t, 256> widths{};
  // The index is wider than a byte on purpose: an 8-bit counter would wrap from 255 to 0 and never
  // reach 256.
  for (std::size_t marker = 0; marker < widths.size(); ++marker)
    widths[marker] = kScalarKinds[marker].is_scalar ? kScalarKinds[marker].width : not_a_scalar;
  return widths;
}

// Initialised at compile time, so it can be read even while other static objects are still being
// constructed.
constinit const std::array<std::uint8_t, 256> scalar_widths = make_scalar_widths();

// The marker must be a scalar's, since other entries have no function to call, and payload must
// hold that marker's full width. store_waiting_members uses this to build members whose values
// were kept as raw bytes until the object's end.
qels_prmtv *build_scalar(qels_parser *parser, std::uint8_t marker,
                         const std::uint8_t *payload) noexcept {
  return kScalarKinds[marker].build(parser, payload);
}

// Copies a run of payload bytes in one step but always leaves the last one for read_char, which is
// what delivers the value. With an int64 just begun and 20 bytes available it takes 7. The
// processor must be a multi-byte one, as the others carry no longint_payload.
std::uint32_t take_payload_run(qels_processor *processor, const std::uint8_t *bytes,
                               std::uint32_t available) noexcept {
  longint_state *state = &state_of<longint_payload>(processor)->head;
  const std::uint32_t width = state->width;
  // Only the last byte is missing, or none. Returning here also keeps the unsigned subtraction
  // below from wrapping.
  if (state->received + 1 >= width) return 0;
  const std::uint32_t run = std::min(available, width - 1 - state->received);
  std::memcpy(state->buffer + state->received, bytes, run);
  // The count persists between calls, so a payload split over several pieces of input resumes
  // where it stopped: an int32 given 2 bytes takes 1 more from the next piece.
  state->received += run;
  return run;
}

}  // namespace qels::internal

using namespace qels::internal;

extern "C" {

// Each factory pairs a marker with the function that creates its processor. A typed container
// keeps a pointer to its element's factory and calls create again for every item, so these records
// must outlive any parse.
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

// The constant is fetched when the processor is created and waits in its userdata until control
// arrives.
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

// Runs as soon as the processor gets control, since there are no bytes to wait for. It passes on
// the constant stored as userdata, reading it and the parent before the processor is released.
QELS_API void qels_processor_no_length_got_control(qels_processor *processor,
                                                   qels_prmtv * /*present*/) {
  qels_parser_give_control(processor->parser, processor->parent,
                           static_cast<qels_prmtv *>(processor->userdata));
  release_processor(processor);
}

// The template and the read_char function must be of the same type. All read_char functions share
// one signature, so a mixed-up pair would compile and then collect the wrong number of bytes.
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

// The unnamed integer argument is ignored in all of these functions; multi-byte processors track
// their position in their own state.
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
// Floats are collected like integers: after 3F 80 00 00 the fourth call delivers 1.0.
QELS_API void qels_processor_float32_read_char(qels_processor *processor, uint32_t, uint8_t byte) {
  float32_processor::read_char(processor, byte);
}
QELS_API void qels_processor_float64_read_char(qels_processor *processor, uint32_t, uint8_t byte) {
  float64_processor::read_char(processor, byte);
}

// A processor dropped in the middle of its payload has no value to free, because one is built only
// when the last byte arrives.
QELS_API void qels_processor_longint_free(void *processor) {
  // Buffer and payload state live in the processor's own block.
  recycle_processor(static_cast<qels_processor *>(processor));
}

}  // extern "C"
