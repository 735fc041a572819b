#ifndef QELSC_INTERNAL_PRMTV_RECORD_HPP
#define QELSC_INTERNAL_PRMTV_RECORD_HPP

// The in-memory layout of each value record. Every record starts with the public head
// (lib, type) and continues with its payload, so a record pointer and a qels_prmtv pointer
// are interchangeable.

#include <cstddef>
#include <cstdint>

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
