// The string and high-precision-number processors: a length (an integer with its own marker,
// or an object's key length handed over directly), then exactly that many bytes of text.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "parser/debug_line.hpp"
#include "parser/factories.hpp"
#include "parser/fast_paths.hpp"
#include "parser/limits.hpp"
#include "parser/messages.hpp"
#include "parser/processor_kinds.hpp"
#include "parser/processor_states.hpp"
#include "qelsc/parser.h"
#include "qelsc/prmtv_text.h"
#include "qelsc/processor.h"

namespace qels::internal {

// The buffer handed to the value constructor for an empty text, which refuses a null text.
char empty_text[1];

namespace {

// The text buffer starts at no more than this and doubles as bytes arrive: the length is
// only announced, and six bytes of input must not be able to reserve gigabytes.
constexpr std::uint32_t kInitialTextCapacity = 64 * 1024;

// What the shared template needs to know about strings: the name once the length is known, the
// constructor, the type of a record filled in place, the check and the failure message.
struct str_kind {
  static constexpr const char *name_with_length = "str with length";
  static constexpr auto make = qels_prmtv_str;
  static constexpr qels_prmtv_type type = QELS_TYPE_STR;
  static bool valid(std::uint32_t, const char *) noexcept { return true; }
  // A string is never refused (library, target and text are always there).
  static constexpr const char *refused = messages::corruption;
};

struct hpn_kind {
  static constexpr const char *name_with_length = "hpn with length";
  static constexpr auto make = qels_prmtv_hpn;
  static constexpr qels_prmtv_type type = QELS_TYPE_HPN;
  static bool valid(std::uint32_t length, const char *text) noexcept {
    qels_bool valid = QELS_FALSE;
    must(qels_prmtv_is_valid_hpn(length, text, &valid));
    return valid == QELS_TRUE;
  }
  static constexpr const char *refused = messages::hpn_syntax;
};

template <typename Kind>
struct text_processor {
  static qels_processor *create(qels_processor *asking, const char *name,
                                qels_processor_got_control_f got_control,
                                qels_processor_read_char_f read_char,
                                qels_processor_free_f free) noexcept {
    qels_processor *processor =
        new_processor<text_state>(asking, name, got_control, read_char, free);
    state_of<text_state>(processor)->length = UINT32_MAX;
    return processor;
  }

  // Runs first with no value, which asks for the length integer, and then with that integer. An
  // object that already has the key length passes it at once, skipping the request.
  static void got_control(qels_processor *processor, qels_prmtv *present) noexcept {
    text_state *state = state_of<text_state>(processor);
    if (present == nullptr) {
      if (state->has_length == 0) qels_processor_ints(processor);
      return;
    }
    qels_parser *parser = processor->parser;
    std::uint32_t length = 0;
    // On failure has_length stays 0, so read_char would refuse any byte that followed.
    if (qels_processor_child_produced_length(processor, present, &length) != QELS_OK) return;
    if (string_past_limit(parser, length)) {
      fail(parser, messages::string_limit);
      return;
    }
    processor->name = Kind::name_with_length;
    state->has_length = 1;
    state->length = length;
    state->capacity = std::min(length, kInitialTextCapacity);
    // A length from 1 to 65536 is filled directly in the value's own block, so nothing is copied
    // at the end. 65537 gets a separate 65536-byte buffer that can grow, and 0 gets no allocation
    // at all.
    if (state->capacity == length && length != 0) {
      state->record = new_text_record(lib_of(processor), Kind::type, length);
      state->buffer = state->record->text;
    } else {
      state->buffer =
          state->capacity == 0 ? empty_text : alloc_array<char>(lib_of(processor), state->capacity);
    }
    // No byte will arrive to trigger completion for an empty text, so it happens here. The
    // processor is released inside, so nothing may touch it afterwards.
    if (length == 0) complete(processor);
  }

  static void read_char(qels_processor *processor, std::uint8_t byte) noexcept {
    text_state *state = state_of<text_state>(processor);
    if (state->has_length == 0 || state->received >= state->length) {
      // Only a parser that has already failed could get here; never store the byte.
      fail(processor->parser, messages::corruption);
      return;
    }
    // Only the separate buffer can fill up early: in a record the capacity equals the length, and
    // the text completes first. So grow never frees a record's text.
    if (state->received == state->capacity) grow(processor, state);
    state->buffer[state->received++] = static_cast<char>(byte);
    if (state->received == state->length) complete(processor);
  }

  // Doubles the buffer, never beyond the announced length. The step that reaches the length
  // makes the value's own record instead, so that the rest of the text arrives in its final
  // place and the value needs no copy of it once complete.
  static void grow(qels_processor *processor, text_state *state) noexcept {
    qels_library *lib = lib_of(processor);
    const std::uint32_t capacity = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{state->capacity} * 2, state->length));
    prmtv_text_record *record = nullptr;
    char *buffer = nullptr;
    if (capacity == state->length) {
      record = new_text_record(lib, Kind::type, state->length);
      buffer = record->text;
    } else {
      buffer = alloc_array<char>(lib, capacity);
    }
    std::memcpy(buffer, state->buffer, state->received);
    free_block(lib, state->buffer);
    state->record = record;
    state->buffer = buffer;
    state->capacity = capacity;
  }

  static void complete(qels_processor *processor) noexcept {
    text_state *state = state_of<text_state>(processor);
    qels_prmtv *value = nullptr;
    if (state->record != nullptr) {
      // The bytes are already in the value's own block; only the number syntax is left.
      if (!Kind::valid(state->received, state->buffer)) {
        fail(processor->parser, Kind::refused);
        return;
      }
      value = reinterpret_cast<qels_prmtv *>(state->record);
      state->record = nullptr;
      state->buffer = nullptr;
      state->capacity = 0;
    } else if (Kind::make(lib_of(processor), state->received, state->buffer, &value) != QELS_OK) {
      // Only the number syntax can refuse: the text is complete and no number.
      fail(processor->parser, Kind::refused);
      return;
    } else if (state->capacity != 0) {
      // Gone before the value is handed up: the parsed callback may reset an arena context.
      free_block(lib_of(processor), state->buffer);
      state->buffer = nullptr;
      state->capacity = 0;
    }
    qels_parser_give_control(processor->parser, processor->parent, value);
    release_processor(processor);
  }

  // Capacity 0 covers an unknown length, the static empty_text and a record already handed over,
  // none of which leaves a buffer to free. A separate buffer is still owned here even after its
  // value was made.
  static void free(void *processor) noexcept {
    auto *record = static_cast<qels_processor *>(processor);
    const text_state *state = state_of<text_state>(record);
    if (state->record != nullptr)
      free_text_record(state->record);
    else if (state->capacity != 0)
      free_block(lib_of(record), state->buffer);
    recycle_processor(record);
  }
};

}  // namespace

std::uint32_t take_text_run(qels_processor *processor, const std::uint8_t *bytes,
                            std::uint32_t available) noexcept {
  text_state *state = state_of<text_state>(processor);
  if (state->has_length == 0 || state->received >= state->length) return 0;
  // The guard above keeps the subtraction from wrapping. With length 10, nothing received and 100
  // bytes available, 9 are taken and read_char gets the tenth, which completes the text. At a full
  // buffer the run is 0, so read_char gets the byte and grows it.
  const std::uint32_t run =
      std::min({available, state->length - state->received - 1, state->capacity - state->received});
  if (run != 0) std::memcpy(state->buffer + state->received, bytes, run);
  state->received += run;
  return run;
}

namespace {

using str_processor = text_processor<str_kind>;
using hpn_processor = text_processor<hpn_kind>;

}  // namespace
}  // namespace qels::internal

using namespace qels::internal;

extern "C" {

const qels_processor_factory qels_processor_factory_str = {marker_str, qels_processor_str};
const qels_processor_factory qels_processor_factory_hpn = {marker_hpn, qels_processor_hpn};

// The exported functions are passed rather than the template's own, because is_tagged_block
// recognises the library's processors by comparing their free pointer with these.
QELS_API qels_result qels_processor_str(qels_processor *asking, qels_processor **out) {
  *out = str_processor::create(asking, "str", qels_processor_str_got_control,
                               qels_processor_str_read_char, qels_processor_str_free);
  return QELS_OK;
}
QELS_API void qels_processor_str_got_control(qels_processor *processor, qels_prmtv *present) {
  str_processor::got_control(processor, present);
}
QELS_API void qels_processor_str_read_char(qels_processor *processor, uint32_t, uint8_t byte) {
  str_processor::read_char(processor, byte);
}
QELS_API void qels_processor_str_complete(qels_processor *processor) {
  str_processor::complete(processor);
}
QELS_API void qels_processor_str_free(void *processor) { str_processor::free(processor); }

QELS_API qels_result qels_processor_hpn(qels_processor *asking, qels_processor **out) {
  *out = hpn_processor::create(asking, "hpn", qels_processor_hpn_got_control,
                               qels_processor_hpn_read_char, qels_processor_hpn_free);
  return QELS_OK;
}
QELS_API void qels_processor_hpn_got_control(qels_processor *processor, qels_prmtv *present) {
  hpn_processor::got_control(processor, present);
}
QELS_API void qels_processor_hpn_read_char(qels_processor *processor, uint32_t, uint8_t byte) {
  hpn_processor::read_char(processor, byte);
}
QELS_API void qels_processor_hpn_complete(qels_processor *processor) {
  hpn_processor::complete(processor);
}
// Needs its own address beside the string one, since kind_of tests for both before it reads the
// tag in front of the record.
QELS_API void qels_processor_hpn_free(void *processor) { hpn_processor::free(processor); }

}  // extern "C"
