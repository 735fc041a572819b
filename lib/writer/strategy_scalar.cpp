// Write strategies of the fourteen value types that are not containers, and the operations of
// their runners. One template serves the fixed-width scalars and one the two text types; the
// exported functions only name their type.

#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/wire.hpp"
#include "qelsc/prmtv.h"
#include "qelsc/writer.h"
#include "writer/format.hpp"
#include "writer/runner.hpp"

namespace {

using qels::internal::alloc_one;
using qels::internal::free_block;
namespace fmt = qels::internal::writer;

using qels::internal::writer::strategy_names;
using runner = qels_writer_prmtv_runner;

// What each scalar type needs at compile time: a payload-less type names its singleton and a
// fixed-width type names its C++ payload type. The primary template stays undefined, so using
// these templates with a type that has no specialisation, such as a string, fails to compile
// instead of picking a wrong width.
template <qels_prmtv_type Type>
struct scalar_traits;
template <>
struct scalar_traits<QELS_TYPE_NULL> {
  // Held as an address because accepts() compares pointers: being this very object is the test for
  // null, not carrying a null type tag. The other three payload-less types work the same way.
  static constexpr const qels_prmtv *singleton = &__qels_prmtv_null;
};
template <>
struct scalar_traits<QELS_TYPE_NOOP> {
  static constexpr const qels_prmtv *singleton = &__qels_prmtv_noop;
};
template <>
struct scalar_traits<QELS_TYPE_TRUE> {
  static constexpr const qels_prmtv *singleton = &__qels_prmtv_true;
};
template <>
struct scalar_traits<QELS_TYPE_FALSE> {
  static constexpr const qels_prmtv *singleton = &__qels_prmtv_false;
};
template <>
struct scalar_traits<QELS_TYPE_INT8> {
  using payload = std::int8_t;
};
// Unsigned, so that a byte of 200 widens to 200 in format_payload; read as int8 the same bits
// would be listed as -56.
template <>
struct scalar_traits<QELS_TYPE_UINT8> {
  using payload = std::uint8_t;
};
template <>
struct scalar_traits<QELS_TYPE_INT16> {
  using payload = std::int16_t;
};
template <>
struct scalar_traits<QELS_TYPE_INT32> {
  using payload = std::int32_t;
};
template <>
struct scalar_traits<QELS_TYPE_INT64> {
  using payload = std::int64_t;
};
template <>
struct scalar_traits<QELS_TYPE_FLOAT32> {
  using payload = float;
};
template <>
struct scalar_traits<QELS_TYPE_FLOAT64> {
  using payload = double;
};
// Plain char is a different C++ type from std::int8_t, and CHAR has its own branch in
// format_payload, so the value is listed as a character and not as its numeric code.
template <>
struct scalar_traits<QELS_TYPE_CHAR> {
  using payload = char;
};

// Relies on the order of the type enumeration: null, no-op, true and false must not come after
// QELS_TYPE_FALSE, and the types with a payload must. A type on the wrong side would look for a
// traits member that it lacks, so the build breaks before a value can be misread.
constexpr bool is_payloadless(qels_prmtv_type type) noexcept { return type <= QELS_TYPE_FALSE; }

// The listing of a fixed-width payload into scratch space; returns its length.
template <qels_prmtv_type Type>
std::uint32_t format_payload(char *scratch, const qels_prmtv *value) noexcept {
  using payload = typename scalar_traits<Type>::payload;
  // The payload type must match the value's stored type, since nothing is checked here;
  // make_scalar runs accepts() before it comes this far.
  const payload v = fmt::payload_of<payload>(value);
  if constexpr (Type == QELS_TYPE_CHAR) {
    // A character takes one bracketed token, such as [a], which is why the length is the constant
    // 3.
    fmt::put_token(scratch, v);
    return 3;
  } else if constexpr (Type == QELS_TYPE_FLOAT32 || Type == QELS_TYPE_FLOAT64) {
    // Every float is exactly representable as a double, so one formatter serves both widths. The
    // widened number is what gets formatted: 0.1f arrives here as about 0.10000000149.
    return fmt::format_real(scratch, static_cast<double>(v));
  } else {
    // All the integer payloads fit in a signed 64-bit number, uint8 included, so widening keeps
    // both sign and value.
    return fmt::format_integer(scratch, static_cast<std::int64_t>(v));
  }
}

// Tells whether a value belongs to the strategy it was handed to. The branch is chosen at compile
// time, because a traits specialisation has either a singleton or a payload, not both.
template <qels_prmtv_type Type>
bool accepts(const qels_prmtv *value) noexcept {
  if constexpr (is_payloadless(Type)) {
    return value == scalar_traits<Type>::singleton;
  } else {
    return qels::internal::raw_type(value) == Type;
  }
}

// Makes the runner of a payload-less or fixed-width value, with both lengths worked out up front
// so that a caller can size its buffers before calling write or print. The runner keeps the
// pointer to the value, and write and print read through it again, so the value has to stay alive
// and unchanged until they are done.
template <qels_prmtv_type Type>
qels_result make_scalar(qels_writer *writer, const qels_prmtv *value, std::uint32_t indent,
                        runner **out, const strategy_names &names) noexcept {
  // Null checks come first because accepts() looks at the value itself. On a refusal nothing has
  // been allocated and *out is left as it was.
  if (writer == nullptr || value == nullptr || out == nullptr || !accepts<Type>(value))
    return QELS_ERROR;
  // Zero is the final answer for the payload-less types, whose branch below is compiled out.
  std::uint32_t length_write = 0;
  std::uint32_t length_print = 0;
  if constexpr (!is_payloadless(Type)) {
    // The payload alone, without the type marker: 2 for an int16, 8 for a float64. The marker is
    // kept in the runner for whoever writes it, as write_text does for its length runner.
    length_write = sizeof(typename scalar_traits<Type>::payload);
    char scratch[fmt::kNumberTokenCapacity];
    // Formatted just to learn the length; the characters are thrown away and print_payload
    // produces them again. An int8 of 7 is listed as [7], so its length is 3.
    length_print = format_payload<Type>(scratch, value);
  }
  // The initialiser that follows is positional, so its order must match the field order of the
  // runner struct. Its first entry, userdata, is null because a scalar needs no context beyond the
  // runner itself.
  runner *r = alloc_one<runner>(writer->lib);
  *r = runner{nullptr,     writer->lib,  names.strategy, value,
              indent,      length_write, length_print,   qels::internal::marker_of(Type),
              names.write, names.print,  names.free};
  *out = r;
  return QELS_OK;
}

// Type must be the one the runner was made with: the payload is read from the value as that type
// with no further check. The output needs room for length_write bytes, and the type marker is not
// among them.
template <qels_prmtv_type Type>
void write_payload(runner *r, std::uint8_t *out) noexcept {
  fmt::put_big(out, fmt::payload_of<typename scalar_traits<Type>::payload>(r->prmtv));
}

// Formats again and copies exactly the length counted when the runner was made.
template <qels_prmtv_type Type>
void print_payload(runner *r, char *out) noexcept {
  // A scratch buffer keeps the formatter from writing directly into the caller's space, which is
  // sized for length_print characters. If the value changed after the runner was made, say from 7
  // to 12, the new listing [12] would be cut to the old length of 3. No terminating zero is added.
  char scratch[fmt::kNumberTokenCapacity];
  format_payload<Type>(scratch, r->prmtv);
  std::memcpy(out, scratch, r->length_print);
}

// ---- strings and high-precision numbers --------------------------------------------------

using text_context = qels_writer_prmtv_write_strategy_context_str;

template <qels_prmtv_type Type>
qels_result make_text(qels_writer *writer, const qels_prmtv *value, std::uint32_t indent,
                      runner **out, const strategy_names &names) noexcept {
  if (writer == nullptr || value == nullptr || out == nullptr ||
      qels::internal::raw_type(value) != Type)
    return QELS_ERROR;
  const std::uint32_t length = fmt::text_of(value)->length;
  // Counted before anything is made: a text close to 4 GiB has no 32-bit payload length.
  const std::uint64_t length_write = fmt::text_write_length(length);
  const std::uint64_t length_print = fmt::text_print_length(length);
  if (length_write > fmt::kLengthLimit || length_print > fmt::kLengthLimit) return QELS_ERROR;

  qels_library *lib = writer->lib;
  runner *r = alloc_one<runner>(lib);
  auto *context = alloc_one<text_context>(lib);
  context->length = length;
  qels::internal::must(qels_prmtv_uint(lib, length, &context->length_prmtv));
  qels::internal::must(qels_writer_prmtv_find_best_write_strategy(writer, context->length_prmtv, 0,
                                                                  &context->length_runner));
  *r = runner{context,
              lib,
              names.strategy,
              value,
              indent,
              static_cast<std::uint32_t>(length_write),
              static_cast<std::uint32_t>(length_print),
              qels::internal::marker_of(Type),
              names.write,
              names.print,
              names.free};
  *out = r;
  return QELS_OK;
}

// The text is not copied into the runner; it is fetched from the value at each write or print, so
// the value must still hold it then.
const char *text_bytes(const runner *r) noexcept { return fmt::text_of(r->prmtv)->text; }

// Length marker, length payload, then the text exactly as the value holds it.
void write_text(runner *r, std::uint8_t *out) noexcept {
  // For abc with a U length the bytes are U, 3, a, b, c. The S or H marker of the value itself is
  // left to the caller, which is what lets object keys reuse this function.
  const auto *context = static_cast<const text_context *>(r->userdata);
  runner *length_runner = context->length_runner;
  out[0] = static_cast<std::uint8_t>(length_runner->marker);
  length_runner->write(length_runner, out + 1);
  // memcpy requires valid pointers even for a size of zero, so an empty text skips the call and
  // its text pointer is not used.
  if (context->length != 0)
    std::memcpy(out + 1 + length_runner->length_write, text_bytes(r), context->length);
}

// [U][3][abc]: the text raw between its brackets.
void print_text(runner *r, char *out) noexcept {
  // For abc the tokens land at fixed places: [U] at 0 to 2, [3] at 3 to 5, the opening bracket at
  // 6, the text at 7 to 9 and the closing bracket at 10.
  const auto *context = static_cast<const text_context *>(r->userdata);
  runner *length_runner = context->length_runner;
  out = fmt::put_token(out, length_runner->marker);
  length_runner->print(length_runner, out);
  // print returns no end position, unlike put_token, so the step over the length token comes from
  // the length counted when its runner was made.
  out += length_runner->length_print;
  *out++ = fmt::kTokenOpen;
  if (context->length != 0) std::memcpy(out, text_bytes(r), context->length);
  // Written even for an empty text, which is listed as a pair of brackets with nothing between.
  // Brackets inside the text are not escaped, so a reader must go by the length.
  out[context->length] = fmt::kTokenClose;
}

void free_text(runner *r) noexcept {
  auto *context = static_cast<text_context *>(r->userdata);
  context->length_runner->free(context->length_runner);
  qels::internal::must(qels_prmtv_free(&context->length_prmtv));
  free_block(r->lib, context);
  free_block(r->lib, r);
}

// Null, no-op, true and false have no payload, hence no length to write or print.
constexpr strategy_names no_length_names(qels_writer_prmtv_write_strategy strategy) noexcept {
  // The strategy pointer is the one entry that differs between the four types; the three runner
  // operations are shared.
  return {strategy, qels_writer_prmtv_runner_write_no_length,
          qels_writer_prmtv_runner_print_no_length, qels_writer_prmtv_runner_free_no_length};
}

}  // namespace

extern "C" {

// ---- payload-less values --------------------------------------------------------------------

QELS_API qels_result qels_writer_prmtv_write_strategy_null(qels_writer *writer,
                                                           const qels_prmtv *prmtv, uint32_t indent,
                                                           qels_writer_prmtv_runner **out) {
  return make_scalar<QELS_TYPE_NULL>(writer, prmtv, indent, out,
                                     no_length_names(qels_writer_prmtv_write_strategy_null));
}

QELS_API qels_result qels_writer_prmtv_write_strategy_noop(qels_writer *writer,
                                                           const qels_prmtv *prmtv, uint32_t indent,
                                                           qels_writer_prmtv_runner **out) {
  return make_scalar<QELS_TYPE_NOOP>(writer, prmtv, indent, out,
                                     no_length_names(qels_writer_prmtv_write_strategy_noop));
}

QELS_API qels_result qels_writer_prmtv_write_strategy_true(qels_writer *writer,
                                                           const qels_prmtv *prmtv, uint32_t indent,
                                                           qels_writer_prmtv_runner **out) {
  return make_scalar<QELS_TYPE_TRUE>(writer, prmtv, indent, out,
                                     no_length_names(qels_writer_prmtv_write_strategy_true));
}

QELS_API qels_result qels_writer_prmtv_write_strategy_false(qels_writer *writer,
                                                            const qels_prmtv *prmtv,
                                                            uint32_t indent,
                                                            qels_writer_prmtv_runner **out) {
  return make_scalar<QELS_TYPE_FALSE>(writer, prmtv, indent, out,
                                      no_length_names(qels_writer_prmtv_write_strategy_false));
}

// ---- fixed-width scalars ------------------------------------------------------------------

QELS_API qels_result qels_writer_prmtv_write_strategy_int8(qels_writer *writer,
                                                           const qels_prmtv *prmtv, uint32_t indent,
                                                           qels_writer_prmtv_runner **out) {
  // Write and print depend on the payload type, but the free function is the one the payload-less
  // values use: a scalar runner has no context to release.
  return make_scalar<QELS_TYPE_INT8>(
      writer, prmtv, indent, out,
      {qels_writer_prmtv_write_strategy_int8, qels_writer_prmtv_runner_write_int8,
       qels_writer_prmtv_runner_print_int8, qels_writer_prmtv_runner_free_no_length});
}
// Reached through the runner's write pointer as well as by name. A direct call must pass an int8
// runner, since the type is fixed by the function and not looked up in the runner; the same holds
// for the other typed write and print functions.
QELS_API void qels_writer_prmtv_runner_write_int8(qels_writer_prmtv_runner *runner, uint8_t *out) {
  write_payload<QELS_TYPE_INT8>(runner, out);
}
QELS_API void qels_writer_prmtv_runner_print_int8(qels_writer_prmtv_runner *runner, char *out) {
  print_payload<QELS_TYPE_INT8>(runner, out);
}

QELS_API qels_result qels_writer_prmtv_write_strategy_uint8(qels_writer *writer,
                                                            const qels_prmtv *prmtv,
                                                            uint32_t indent,
                                                            qels_writer_prmtv_runner **out) {
  return make_scalar<QELS_TYPE_UINT8>(
      writer, prmtv, indent, out,
      {qels_writer_prmtv_write_strategy_uint8, qels_writer_prmtv_runner_write_uint8,
       qels_writer_prmtv_runner_print_uint8, qels_writer_prmtv_runner_free_no_length});
}
QELS_API void qels_writer_prmtv_runner_write_uint8(qels_writer_prmtv_runner *runner, uint8_t *out) {
  write_payload<QELS_TYPE_UINT8>(runner, out);
}
QELS_API void qels_writer_prmtv_runner_print_uint8(qels_writer_prmtv_runner *runner, char *out) {
  print_payload<QELS_TYPE_UINT8>(runner, out);
}

QELS_API qels_result qels_writer_prmtv_write_strategy_int16(qels_writer *writer,
                                                            const qels_prmtv *prmtv,
                                                            uint32_t indent,
                                                            qels_writer_prmtv_runner **out) {
  return make_scalar<QELS_TYPE_INT16>(
      writer, prmtv, indent, out,
      {qels_writer_prmtv_write_strategy_int16, qels_writer_prmtv_runner_write_int16,
       qels_writer_prmtv_runner_print_int16, qels_writer_prmtv_runner_free_no_length});
}
QELS_API void qels_writer_prmtv_runner_write_int16(qels_writer_prmtv_runner *runner, uint8_t *out) {
  write_payload<QELS_TYPE_INT16>(runner, out);
}
QELS_API void qels_writer_prmtv_runner_print_int16(qels_writer_prmtv_runner *runner, char *out) {
  print_payload<QELS_TYPE_INT16>(runner, out);
}

QELS_API qels_result qels_writer_prmtv_write_strategy_int32(qels_writer *writer,
                                                            const qels_prmtv *prmtv,
                                                            uint32_t indent,
                                                            qels_writer_prmtv_runner **out) {
  return make_scalar<QELS_TYPE_INT32>(
      writer, prmtv, indent, out,
      {qels_writer_prmtv_write_strategy_int32, qels_writer_prmtv_runner_write_int32,
       qels_writer_prmtv_runner_print_int32, qels_writer_prmtv_runner_free_no_length});
}
QELS_API void qels_writer_prmtv_runner_write_int32(qels_writer_prmtv_runner *runner, uint8_t *out) {
  write_payload<QELS_TYPE_INT32>(runner, out);
}
QELS_API void qels_writer_prmtv_runner_print_int32(qels_writer_prmtv_runner *runner, char *out) {
  print_payload<QELS_TYPE_INT32>(runner, out);
}

QELS_API qels_result qels_writer_prmtv_write_strategy_int64(qels_writer *writer,
                                                            const qels_prmtv *prmtv,
                                                            uint32_t indent,
                                                            qels_writer_prmtv_runner **out) {
  return make_scalar<QELS_TYPE_INT64>(
      writer, prmtv, indent, out,
      {qels_writer_prmtv_write_strategy_int64, qels_writer_prmtv_runner_write_int64,
       qels_writer_prmtv_runner_print_int64, qels_writer_prmtv_runner_free_no_length});
}
QELS_API void qels_writer_prmtv_runner_write_int64(qels_writer_prmtv_runner *runner, uint8_t *out) {
  write_payload<QELS_TYPE_INT64>(runner, out);
}
QELS_API void qels_writer_prmtv_runner_print_int64(qels_writer_prmtv_runner *runner, char *out) {
  print_payload<QELS_TYPE_INT64>(runner, out);
}

QELS_API qels_result qels_writer_prmtv_write_strategy_float32(qels_writer *writer,
                                                              const qels_prmtv *prmtv,
                                                              uint32_t indent,
                                                              qels_writer_prmtv_runner **out) {
  return make_scalar<QELS_TYPE_FLOAT32>(
      writer, prmtv, indent, out,
      {qels_writer_prmtv_write_strategy_float32, qels_writer_prmtv_runner_write_float32,
       qels_writer_prmtv_runner_print_float32, qels_writer_prmtv_runner_free_no_length});
}
QELS_API void qels_writer_prmtv_runner_write_float32(qels_writer_prmtv_runner *runner,
                                                     uint8_t *out) {
  write_payload<QELS_TYPE_FLOAT32>(runner, out);
}
QELS_API void qels_writer_prmtv_runner_print_float32(qels_writer_prmtv_runner *runner, char *out) {
  print_payload<QELS_TYPE_FLOAT32>(runner, out);
}

QELS_API qels_result qels_writer_prmtv_write_strategy_float64(qels_writer *writer,
                                                              const qels_prmtv *prmtv,
                                                              uint32_t indent,
                                                              qels_writer_prmtv_runner **out) {
  return make_scalar<QELS_TYPE_FLOAT64>(
      writer, prmtv, indent, out,
      {qels_writer_prmtv_write_strategy_float64, qels_writer_prmtv_runner_write_float64,
       qels_writer_prmtv_runner_print_float64, qels_writer_prmtv_runner_free_no_length});
}
QELS_API void qels_writer_prmtv_runner_write_float64(qels_writer_prmtv_runner *runner,
                                                     uint8_t *out) {
  write_payload<QELS_TYPE_FLOAT64>(runner, out);
}
QELS_API void qels_writer_prmtv_runner_print_float64(qels_writer_prmtv_runner *runner, char *out) {
  print_payload<QELS_TYPE_FLOAT64>(runner, out);
}

QELS_API qels_result qels_writer_prmtv_write_strategy_char(qels_writer *writer,
                                                           const qels_prmtv *prmtv, uint32_t indent,
                                                           qels_writer_prmtv_runner **out) {
  return make_scalar<QELS_TYPE_CHAR>(
      writer, prmtv, indent, out,
      {qels_writer_prmtv_write_strategy_char, qels_writer_prmtv_runner_write_char,
       qels_writer_prmtv_runner_print_char, qels_writer_prmtv_runner_free_no_length});
}
QELS_API void qels_writer_prmtv_runner_write_char(qels_writer_prmtv_runner *runner, uint8_t *out) {
  write_payload<QELS_TYPE_CHAR>(runner, out);
}
QELS_API void qels_writer_prmtv_runner_print_char(qels_writer_prmtv_runner *runner, char *out) {
  print_payload<QELS_TYPE_CHAR>(runner, out);
}

// ---- strings and high-precision numbers ---------------------------------------------------

QELS_API qels_result qels_writer_prmtv_write_strategy_str(qels_writer *writer,
                                                          const qels_prmtv *prmtv, uint32_t indent,
                                                          qels_writer_prmtv_runner **out) {
  // Object keys come through here too: strategy_object.cpp builds a string value from each key and
  // asks for its runner. On QELS_ERROR the value still belongs to the caller, which is why the key
  // maker frees it itself in that case.
  return make_text<QELS_TYPE_STR>(
      writer, prmtv, indent, out,
      {qels_writer_prmtv_write_strategy_str, qels_writer_prmtv_runner_write_str,
       qels_writer_prmtv_runner_print_str, qels_writer_prmtv_runner_free_str});
}
QELS_API void qels_writer_prmtv_runner_write_str(qels_writer_prmtv_runner *runner, uint8_t *out) {
  write_text(runner, out);
}
QELS_API void qels_writer_prmtv_runner_print_str(qels_writer_prmtv_runner *runner, char *out) {
  print_text(runner, out);
}
QELS_API void qels_writer_prmtv_runner_free_str(qels_writer_prmtv_runner *runner) {
  free_text(runner);
}

QELS_API qels_result qels_writer_prmtv_write_strategy_hpn(qels_writer *writer,
                                                          const qels_prmtv *prmtv, uint32_t indent,
                                                          qels_writer_prmtv_runner **out) {
  // The digits are handled as plain text and never parsed, so 1.50 keeps its trailing zero and no
  // precision is lost.
  return make_text<QELS_TYPE_HPN>(
      writer, prmtv, indent, out,
      {qels_writer_prmtv_write_strategy_hpn, qels_writer_prmtv_runner_write_hpn,
       qels_writer_prmtv_runner_print_hpn, qels_writer_prmtv_runner_free_hpn});
}
QELS_API void qels_writer_prmtv_runner_write_hpn(qels_writer_prmtv_runner *runner, uint8_t *out) {
  write_text(runner, out);
}
QELS_API void qels_writer_prmtv_runner_print_hpn(qels_writer_prmtv_runner *runner, char *out) {
  print_text(runner, out);
}
// Strings and high-precision numbers use the same context type, so one release function serves
// both.
QELS_API void qels_writer_prmtv_runner_free_hpn(qels_writer_prmtv_runner *runner) {
  free_text(runner);
}

}  // extern "C"
