/*
 * Creates, tests, reads and overwrites single scalar values kept behind an opaque handle. make
 * stamps each record with Tag; get and set check that tag before casting the handle back to the
 * record, so T and Tag must stay paired.
 */
#ifndef QELSC_INTERNAL_SCALAR_FAMILY_HPP
#define QELSC_INTERNAL_SCALAR_FAMILY_HPP

// The eight scalar value families (int8 … char) differ only in payload type and type tag, so
// one template does the work and lib/prmtv_scalar.cpp spells out each exported name once.

#include "internal/alloc.hpp"
#include "internal/prmtv_record.hpp"

namespace qels::internal {

template <typename T, qels_prmtv_type Tag>
struct scalar_family {
  using record = prmtv_scalar_record<T>;

  // Overwrites *out without reading or releasing what it held, so the caller must not pass its
  // last pointer to a live value.
  static qels_result make(qels_library *lib, T payload, qels_prmtv **out) noexcept {
    if (lib == nullptr || out == nullptr) return QELS_ERROR;
    auto *made = alloc_one<record>(lib);
    made->lib = lib;
    made->type = Tag;
    made->value = payload;
    *out = reinterpret_cast<qels_prmtv *>(made);
    return QELS_OK;
  }

  static qels_result is(const qels_prmtv *value, qels_bool *out) noexcept {
    return write_type_test(value, Tag, out);
  }

  static qels_result get(const qels_prmtv *value, T *out) noexcept {
    // The type test precedes the cast: a float64 value given to the int8 getter yields QELS_ERROR
    // and leaves *out untouched.
    if (!has_type(value, Tag) || out == nullptr) return QELS_ERROR;
    *out = record_of<record>(value)->value;
    return QELS_OK;
  }

  // Changes the record in place, so other holders of the pointer see the new payload; the tag
  // stays as made.
  static qels_result set(qels_prmtv *value, T payload) noexcept {
    if (!has_type(value, Tag)) return QELS_ERROR;
    record_of<record>(value)->value = payload;
    return QELS_OK;
  }
};

using int8_family = scalar_family<std::int8_t, QELS_TYPE_INT8>;
using uint8_family = scalar_family<std::uint8_t, QELS_TYPE_UINT8>;
using int16_family = scalar_family<std::int16_t, QELS_TYPE_INT16>;
using int32_family = scalar_family<std::int32_t, QELS_TYPE_INT32>;
using int64_family = scalar_family<std::int64_t, QELS_TYPE_INT64>;
using float32_family = scalar_family<float, QELS_TYPE_FLOAT32>;
using float64_family = scalar_family<double, QELS_TYPE_FLOAT64>;
using char_family = scalar_family<char, QELS_TYPE_CHAR>;

}  // namespace qels::internal

#endif
