// Strings and high-precision numbers. Both keep exactly `length` bytes of text with no
// terminator, so they share one template; the number twin adds its syntax check.
//
// Text is copied byte for byte (memcpy of `length` bytes) in and out: UBJSON strings may hold
// any byte, NUL included, and must read back exactly as they were given.

#include <cstring>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/prmtv_record.hpp"
#include "qelsc/prmtv_text.h"

namespace {

using namespace qels::internal;

qels_result valid_hpn_or_error(std::uint32_t length, const char *text) noexcept {
  qels_bool valid = QELS_FALSE;
  must(qels_prmtv_is_valid_hpn(length, text, &valid));
  return valid == QELS_TRUE ? QELS_OK : QELS_ERROR;
}

char *copy_of(const qels_library *lib, std::uint32_t length, const char *text) noexcept {
  char *block = alloc_array<char>(lib, length);
  if (length != 0) std::memcpy(block, text, length);
  return block;
}

template <qels_prmtv_type Tag>
struct text_family {
  static constexpr bool kIsNumber = Tag == QELS_TYPE_HPN;

  static qels_result make(qels_library *lib, std::uint32_t length, const char *text,
                          qels_prmtv **out) noexcept {
    if (lib == nullptr || out == nullptr || text == nullptr) return QELS_ERROR;
    if constexpr (kIsNumber) {
      if (valid_hpn_or_error(length, text) != QELS_OK) return QELS_ERROR;
    }
    auto *made = alloc_one<prmtv_text_record>(lib);
    made->text = copy_of(lib, length, text);
    made->lib = lib;
    made->type = Tag;
    made->length = length;
    *out = reinterpret_cast<qels_prmtv *>(made);
    return QELS_OK;
  }

  static qels_result is(const qels_prmtv *value, qels_bool *out) noexcept {
    return write_type_test(value, Tag, out);
  }

  static qels_result get_length(const qels_prmtv *value, std::uint32_t *out) noexcept {
    if (!has_type(value, Tag) || out == nullptr) return QELS_ERROR;
    *out = record_of<prmtv_text_record>(value)->length;
    return QELS_OK;
  }

  static qels_result copy_text(const qels_prmtv *value, char *destination) noexcept {
    if (!has_type(value, Tag) || destination == nullptr) return QELS_ERROR;
    const auto *record = record_of<prmtv_text_record>(value);
    if (record->length != 0) std::memcpy(destination, record->text, record->length);
    return QELS_OK;
  }

  static qels_result set(qels_prmtv *value, std::uint32_t length, const char *text) noexcept {
    if (!has_type(value, Tag) || text == nullptr) return QELS_ERROR;
    if constexpr (kIsNumber) {
      if (valid_hpn_or_error(length, text) != QELS_OK) return QELS_ERROR;
    }
    auto *record = record_of<prmtv_text_record>(value);
    // The new text may be a view into the old one, so copy before releasing.
    char *replacement = copy_of(record->lib, length, text);
    if (!record->text_in_record) free_block(record->lib, record->text);
    record->text = replacement;
    record->text_in_record = false;
    record->length = length;
    return QELS_OK;
  }
};

using str_family = text_family<QELS_TYPE_STR>;
using hpn_family = text_family<QELS_TYPE_HPN>;

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Writes `next` into the state and accepts the character.
qels_result go(std::uint32_t *state, std::uint32_t next) noexcept {
  *state = next;
  return QELS_OK;
}

// States 8 and 9 share their only transition: further exponent digits.
qels_result exponent_digits(char c, std::uint32_t *state) noexcept {
  return is_digit(c) ? go(state, 8) : QELS_ERROR;
}

}  // namespace

extern "C" {

QELS_API qels_result qels_prmtv_str(qels_library *lib, uint32_t length, const char *text,
                                    qels_prmtv **out) {
  return str_family::make(lib, length, text, out);
}
QELS_API qels_result qels_prmtv_is_str(const qels_prmtv *value, qels_bool *out) {
  return str_family::is(value, out);
}
QELS_API qels_result qels_prmtv_str_get_length(const qels_prmtv *value, uint32_t *out) {
  return str_family::get_length(value, out);
}
QELS_API qels_result qels_prmtv_str_copy_text(const qels_prmtv *value, char *destination) {
  return str_family::copy_text(value, destination);
}
QELS_API qels_result qels_prmtv_str_set(qels_prmtv *value, uint32_t length, const char *text) {
  return str_family::set(value, length, text);
}

QELS_API qels_result qels_prmtv_hpn(qels_library *lib, uint32_t length, const char *text,
                                    qels_prmtv **out) {
  return hpn_family::make(lib, length, text, out);
}
QELS_API qels_result qels_prmtv_is_hpn(const qels_prmtv *value, qels_bool *out) {
  return hpn_family::is(value, out);
}
QELS_API qels_result qels_prmtv_hpn_get_length(const qels_prmtv *value, uint32_t *out) {
  return hpn_family::get_length(value, out);
}
QELS_API qels_result qels_prmtv_hpn_copy_text(const qels_prmtv *value, char *destination) {
  return hpn_family::copy_text(value, destination);
}
QELS_API qels_result qels_prmtv_hpn_set(qels_prmtv *value, uint32_t length, const char *text) {
  return hpn_family::set(value, length, text);
}

// ---- the number syntax check: one function per state ----

// 0: nothing read yet.
QELS_API qels_result qels_prmtv_is_valid_hpn_state_processor_begin(char c, uint32_t *state) {
  if (c == '0') return go(state, 3);
  if (is_digit(c)) return go(state, 2);
  if (c == '-') return go(state, 1);
  return QELS_ERROR;
}

// 1: after the leading minus.
QELS_API qels_result qels_prmtv_is_valid_hpn_state_processor_after_minus(char c, uint32_t *state) {
  if (c == '0') return go(state, 3);
  if (is_digit(c)) return go(state, 2);
  return QELS_ERROR;
}

// 2: inside an integer part that began with 1 … 9.
QELS_API qels_result qels_prmtv_is_valid_hpn_state_processor_after_digit(char c, uint32_t *state) {
  if (is_digit(c)) return go(state, 2);
  if (c == '.') return go(state, 4);
  if (c == 'e' || c == 'E') return go(state, 6);
  return QELS_ERROR;
}

// 3: after an integer part of a single 0, which no further digit may follow.
QELS_API qels_result qels_prmtv_is_valid_hpn_state_processor_after_digits(char c, uint32_t *state) {
  if (c == '.') return go(state, 4);
  if (c == 'e' || c == 'E') return go(state, 6);
  return QELS_ERROR;
}

// 4: after the dot, before the first fraction digit.
QELS_API qels_result
qels_prmtv_is_valid_hpn_state_processor_after_dot_before_digits(char c, uint32_t *state) {
  return is_digit(c) ? go(state, 5) : QELS_ERROR;
}

// 5: inside the fraction.
QELS_API qels_result qels_prmtv_is_valid_hpn_state_processor_after_number(char c, uint32_t *state) {
  if (is_digit(c)) return go(state, 5);
  if (c == 'e' || c == 'E') return go(state, 6);
  return QELS_ERROR;
}

// 6: after e or E.
QELS_API qels_result qels_prmtv_is_valid_hpn_state_processor_after_e(char c, uint32_t *state) {
  if (is_digit(c)) return go(state, 8);
  if (c == '+' || c == '-') return go(state, 7);
  return QELS_ERROR;
}

// 7: after the exponent's sign.
QELS_API qels_result qels_prmtv_is_valid_hpn_state_processor_after_e_plus_minus(char c,
                                                                                uint32_t *state) {
  return exponent_digits(c, state);
}

// 8: inside the exponent digits.
QELS_API qels_result qels_prmtv_is_valid_hpn_state_processor_after_e_digit(char c,
                                                                           uint32_t *state) {
  return exponent_digits(c, state);
}

// 9: reached by no transition; kept so the table has a slot for every state number.
QELS_API qels_result qels_prmtv_is_valid_hpn_state_processor_after_end(char c, uint32_t *state) {
  return exponent_digits(c, state);
}

// The header's declarations carry the export mark for the two tables.
const qels_prmtv_is_valid_hpn_state_processor qels_prmtv_is_valid_hpn_state_processor_matrix[10] = {
    qels_prmtv_is_valid_hpn_state_processor_begin,
    qels_prmtv_is_valid_hpn_state_processor_after_minus,
    qels_prmtv_is_valid_hpn_state_processor_after_digit,
    qels_prmtv_is_valid_hpn_state_processor_after_digits,
    qels_prmtv_is_valid_hpn_state_processor_after_dot_before_digits,
    qels_prmtv_is_valid_hpn_state_processor_after_number,
    qels_prmtv_is_valid_hpn_state_processor_after_e,
    qels_prmtv_is_valid_hpn_state_processor_after_e_plus_minus,
    qels_prmtv_is_valid_hpn_state_processor_after_e_digit,
    qels_prmtv_is_valid_hpn_state_processor_after_end,
};

const uint32_t qels_prmtv_is_valid_hpn_state_processor_matrix_length = 10;

QELS_API qels_result qels_prmtv_is_valid_hpn(uint32_t length, const char *text, qels_bool *out) {
  std::uint32_t state = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (qels_prmtv_is_valid_hpn_state_processor_matrix[state](text[i], &state) != QELS_OK) {
      *out = QELS_FALSE;
      return QELS_OK;
    }
  }
  const bool accepting = state == 2 || state == 3 || state == 5 || state == 8;
  *out = accepting ? QELS_TRUE : QELS_FALSE;
  return QELS_OK;
}

}  // extern "C"
