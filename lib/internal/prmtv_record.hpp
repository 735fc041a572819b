#ifndef QELSC_INTERNAL_PRMTV_RECORD_HPP
#define QELSC_INTERNAL_PRMTV_RECORD_HPP

// The in-memory layout of each value record. Every record starts with the public head
// (lib, type) and continues with its payload, so a record pointer and a qels_prmtv pointer
// are interchangeable.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qelsc/glue.h"
#include "qelsc/prmtv.h"

namespace qels::internal {

template <typename T>
struct prmtv_scalar_record {
  qels_library *lib;
  qels_prmtv_type type;
  T value;
};

// Strings and high-precision numbers: exactly `length` owned bytes, no terminator.
struct prmtv_text_record {
  qels_library *lib;
  qels_prmtv_type type;
  std::uint32_t length;
  char *text;
};

struct prmtv_array_record {
  qels_library *lib;
  qels_prmtv_type type;
  qels_glue_array *glue;
};

struct prmtv_object_record {
  qels_library *lib;
  qels_prmtv_type type;
  qels_glue_dict *glue;
};

static_assert(offsetof(prmtv_text_record, lib) == offsetof(qels_prmtv, lib));
static_assert(offsetof(prmtv_text_record, type) == offsetof(qels_prmtv, type));
static_assert(offsetof(prmtv_array_record, type) == offsetof(qels_prmtv, type));
static_assert(offsetof(prmtv_scalar_record<std::int8_t>, type) == offsetof(qels_prmtv, type));
static_assert(offsetof(prmtv_scalar_record<std::int64_t>, value) == sizeof(qels_prmtv));
static_assert(offsetof(prmtv_object_record, glue) == offsetof(prmtv_array_record, glue));

inline constexpr std::uint32_t kTypeCount = 16;

// The byte size of the record of each type as laid out above: the item-size hint that typed
// containers pass to their builders. Indexed by type; all sixteen entries are filled.
inline constexpr std::uint32_t kRecordSize[kTypeCount] = {
    sizeof(qels_prmtv),
    sizeof(qels_prmtv),
    sizeof(qels_prmtv),
    sizeof(qels_prmtv),
    sizeof(prmtv_scalar_record<std::int8_t>),
    sizeof(prmtv_scalar_record<std::uint8_t>),
    sizeof(prmtv_scalar_record<std::int16_t>),
    sizeof(prmtv_scalar_record<std::int32_t>),
    sizeof(prmtv_scalar_record<std::int64_t>),
    sizeof(prmtv_scalar_record<float>),
    sizeof(prmtv_scalar_record<double>),
    sizeof(prmtv_text_record),
    sizeof(prmtv_scalar_record<char>),
    sizeof(prmtv_text_record),
    sizeof(prmtv_array_record),
    sizeof(prmtv_object_record),
};

// The type field read as the integer it is stored as. A record with a type outside the
// enumeration (a corrupted or foreign record) must be refused, and loading such a value as
// the enumeration type itself is undefined behaviour.
inline std::uint32_t raw_type(const qels_prmtv *value) noexcept {
  std::uint32_t type;
  static_assert(sizeof type == sizeof value->type);
  std::memcpy(&type, &value->type, sizeof type);
  return type;
}

// The common shape of every "is this value of type X" predicate.
inline qels_result write_type_test(const qels_prmtv *value, qels_prmtv_type type,
                                   qels_bool *out) noexcept {
  if (value == nullptr || out == nullptr) return QELS_ERROR;
  *out = value->type == type ? QELS_TRUE : QELS_FALSE;
  return QELS_OK;
}

template <typename Record>
inline Record *record_of(qels_prmtv *value) noexcept {
  return reinterpret_cast<Record *>(value);
}
template <typename Record>
inline const Record *record_of(const qels_prmtv *value) noexcept {
  return reinterpret_cast<const Record *>(value);
}

}  // namespace qels::internal

#endif
