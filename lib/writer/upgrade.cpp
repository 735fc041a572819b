// Integer upgrades of containers. An array or object of integers of mixed widths is written
// counted, one marker per item; widened to one width it comes out typed, payloads only. The
// rules weigh the items that already have the target width against the marker bytes saved and
// the payload bytes that widening the narrower items costs, and the strategies build a widened
// copy only when a rule holds. The container handed in is only read.

#include <cmath>
#include <cstdint>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/prmtv_record.hpp"
#include "qelsc/glue.h"
#include "qelsc/prmtv.h"
#include "qelsc/prmtv_container.h"
#include "qelsc/writer.h"
#include "writer/upgrade.hpp"
#include "writer/walk.hpp"

namespace {

using qels::internal::alloc_bytes;
using qels::internal::free_block;
using qels::internal::must;
using qels::internal::prmtv_array_record;
using qels::internal::prmtv_object_record;
using qels::internal::raw_type;
using qels::internal::record_of;

using metrics = qels_writer_prmtv_upgrade_strategy_ints_metrics;

// ---- counting ------------------------------------------------------------------------------

void count_item(metrics *m, const qels_prmtv *item) noexcept {
  ++m->count;
  switch (raw_type(item)) {
    case QELS_TYPE_INT8:
    case QELS_TYPE_UINT8:
      ++m->count_of_8;
      break;
    case QELS_TYPE_INT16:
      ++m->count_of_16;
      break;
    case QELS_TYPE_INT32:
      ++m->count_of_32;
      break;
    case QELS_TYPE_INT64:
      ++m->count_of_64;
      break;
    default:
      ++m->count_of_rest;
      break;
  }
}

// The two container kinds: the item values of an array, the member values of an object (with
// the walk, which also knows the key).
struct array_kind {
  static constexpr qels_prmtv_type type = QELS_TYPE_ARRAY;

  // Calls visit(item) for each item while it returns true.
  template <typename Visit>
  static void each(const qels_prmtv *array, Visit visit) noexcept {
    qels::internal::writer::with_array_walk(array, [&](auto &walk) {
      while (walk.next())
        if (!visit(walk.value())) break;
    });
  }
};

struct object_kind {
  static constexpr qels_prmtv_type type = QELS_TYPE_OBJECT;

  // Calls visit(walk, value) for each member while it returns true.
  template <typename Visit>
  static void each_member(const qels_prmtv *object, Visit visit) noexcept {
    qels::internal::writer::with_dict_walk(object, [&](auto &walk) {
      while (walk.next())
        if (!visit(walk, walk.value())) break;
    });
  }

  template <typename Visit>
  static void each(const qels_prmtv *object, Visit visit) noexcept {
    each_member(object, [&](auto &, const qels_prmtv *value) { return visit(value); });
  }
};

template <typename Kind>
bool is_kind(const qels_prmtv *value) noexcept {
  return value != nullptr && raw_type(value) == Kind::type;
}

template <typename Kind>
void calculate(const qels_prmtv *container, metrics *out) noexcept {
  *out = metrics{};
  Kind::each(container, [out](const qels_prmtv *item) {
    count_item(out, item);
    return true;
  });
}

// Counts only until the first item that is not an integer: from then on no rule can hold,
// whatever the remaining counts are.
template <typename Kind>
bool calculate_if_all_integers(const qels_prmtv *container, metrics *out) noexcept {
  *out = metrics{};
  Kind::each(container, [out](const qels_prmtv *item) {
    count_item(out, item);
    return out->count_of_rest == 0;
  });
  return out->count_of_rest == 0;
}

// ---- the rules -----------------------------------------------------------------------------

// B: the bytes that an unsigned integer needs to hold the count.
double count_bytes(const metrics &m) noexcept { return std::ceil(std::log2(m.count + 1.0) / 8.0); }

double as_double(std::uint32_t n) noexcept { return static_cast<double>(n); }

bool int16_applies(const metrics &m) noexcept {
  if (m.count <= 1 || m.count_of_rest != 0 || m.count_of_32 != 0 || m.count_of_64 != 0 ||
      m.count_of_16 == 0 || m.count_of_8 == 0)
    return false;
  return as_double(m.count_of_16) >= count_bytes(m) + 3.0;
}

bool int32_applies(const metrics &m) noexcept {
  if (m.count <= 1 || m.count_of_rest != 0 || m.count_of_64 != 0 || m.count_of_32 == 0 ||
      (m.count_of_16 == 0 && m.count_of_8 == 0))
    return false;
  return as_double(m.count_of_32) >=
         count_bytes(m) + as_double(m.count_of_8) + 2.0 * as_double(m.count_of_16) + 3.0;
}

bool int64_applies(const metrics &m) noexcept {
  if (m.count <= 1 || m.count_of_rest != 0 || m.count_of_64 == 0 ||
      (m.count_of_32 == 0 && m.count_of_16 == 0 && m.count_of_8 == 0))
    return false;
  return as_double(m.count_of_64) >= count_bytes(m) + 3.0 * (as_double(m.count_of_8) + 1.0) +
                                         5.0 * as_double(m.count_of_16) +
                                         6.0 * as_double(m.count_of_32);
}

// ---- the copies ----------------------------------------------------------------------------

template <qels_prmtv_type Target>
struct target_traits;
template <>
struct target_traits<QELS_TYPE_INT16> {
  using payload = std::int16_t;
  static constexpr auto make = qels_prmtv_int16;
  static bool applies(const metrics &m) noexcept { return int16_applies(m); }
};
template <>
struct target_traits<QELS_TYPE_INT32> {
  using payload = std::int32_t;
  static constexpr auto make = qels_prmtv_int32;
  static bool applies(const metrics &m) noexcept { return int32_applies(m); }
};
template <>
struct target_traits<QELS_TYPE_INT64> {
  using payload = std::int64_t;
  static constexpr auto make = qels_prmtv_int64;
  static bool applies(const metrics &m) noexcept { return int64_applies(m); }
};

// A new value of the target type with the item's number, or null when the item is not an
// integer that the target holds (metrics that do not describe the container): widening must
// never lose a digit.
template <qels_prmtv_type Target>
qels_prmtv *widened(qels_library *lib, const qels_prmtv *item) noexcept {
  using traits = target_traits<Target>;
  const std::uint32_t type = raw_type(item);
  const bool fits = type == QELS_TYPE_INT8 || type == QELS_TYPE_UINT8 || type == QELS_TYPE_INT16 ||
                    (type == QELS_TYPE_INT32 && Target != QELS_TYPE_INT16) ||
                    (type == QELS_TYPE_INT64 && Target == QELS_TYPE_INT64);
  std::int64_t number = 0;
  if (!fits || qels_prmtv_int_get(item, &number) != QELS_OK) return nullptr;
  qels_prmtv *value = nullptr;
  must(traits::make(lib, static_cast<typename traits::payload>(number), &value));
  return value;
}

template <qels_prmtv_type Target>
qels_result copy_array(const qels_prmtv *array, qels_prmtv **out) noexcept {
  qels_library *lib = array->lib;
  qels_prmtv *copy = nullptr;
  // A caller's glue may refuse to make or fill the copy; the value is then written as it is.
  if (qels_prmtv_array_with_length_and_type(
          lib, Target, qels::internal::writer::container_length(array), &copy) != QELS_OK)
    return QELS_ERROR;
  bool complete = true;
  array_kind::each(array, [&](const qels_prmtv *item) {
    qels_prmtv *value = widened<Target>(lib, item);
    complete = value != nullptr && qels_prmtv_array_add_last(copy, value) == QELS_OK;
    if (!complete && value != nullptr) must(qels_prmtv_free(&value));
    return complete;
  });
  if (!complete) {
    must(qels_prmtv_free(&copy));
    return QELS_ERROR;
  }
  *out = copy;
  return QELS_OK;
}

// Keys up to this many bytes are copied on the stack instead of into an allocated block.
constexpr std::uint32_t kShortKey = 64;

template <qels_prmtv_type Target>
qels_result copy_object(const qels_prmtv *object, qels_prmtv **out) noexcept {
  qels_library *lib = object->lib;
  qels_prmtv *copy = nullptr;
  if (qels_prmtv_object(lib, &copy) != QELS_OK) return QELS_ERROR;
  bool complete = true;
  object_kind::each_member(object, [&](auto &walk, const qels_prmtv *member) {
    qels_prmtv *value = widened<Target>(lib, member);
    complete = value != nullptr;
    if (!complete) return false;
    const std::uint32_t key_length = walk.key_length();
    char short_key[kShortKey];
    char *storage = short_key;
    if (walk.kKeyNeedsStorage && key_length > kShortKey)
      storage = static_cast<char *>(alloc_bytes(lib, key_length));
    complete = qels_prmtv_object_set(copy, key_length, walk.key(storage), value) == QELS_OK;
    if (!complete) must(qels_prmtv_free(&value));
    if (storage != short_key) free_block(lib, storage);
    return complete;
  });
  if (!complete) {
    must(qels_prmtv_free(&copy));
    return QELS_ERROR;
  }
  *out = copy;
  return QELS_OK;
}

template <typename Kind, qels_prmtv_type Target>
qels_result copy_of(const qels_prmtv *container, qels_prmtv **out) noexcept {
  if constexpr (Kind::type == QELS_TYPE_ARRAY)
    return copy_array<Target>(container, out);
  else
    return copy_object<Target>(container, out);
}

template <typename Kind, qels_prmtv_type Target>
qels_result upgrade_to(const metrics *m, const qels_prmtv *container, qels_prmtv **out) noexcept {
  if (m == nullptr || !is_kind<Kind>(container) || out == nullptr) return QELS_ERROR;
  if (!target_traits<Target>::applies(*m)) return QELS_ERROR;
  return copy_of<Kind, Target>(container, out);
}

template <typename Kind>
qels_result calculate_metrics(const qels_prmtv *container, metrics *out) noexcept {
  if (!is_kind<Kind>(container) || out == nullptr) return QELS_ERROR;
  calculate<Kind>(container, out);
  return QELS_OK;
}

// The first width whose rule holds, or QELS_TYPE_NULL. Every container long enough passes
// here before it is written, so most are turned away after the first item that is not an
// integer.
template <typename Kind>
qels_prmtv_type rule_target(const qels_prmtv *container) noexcept {
  metrics m;
  if (!calculate_if_all_integers<Kind>(container, &m)) return QELS_TYPE_NULL;
  if (int16_applies(m)) return QELS_TYPE_INT16;
  if (int32_applies(m)) return QELS_TYPE_INT32;
  if (int64_applies(m)) return QELS_TYPE_INT64;
  return QELS_TYPE_NULL;
}

template <typename Kind>
qels_result upgrade(const qels_prmtv *container, qels_prmtv **out) noexcept {
  if (!is_kind<Kind>(container) || out == nullptr) return QELS_ERROR;
  switch (qels::internal::writer::upgrade_target(container)) {
    case QELS_TYPE_INT16:
      return copy_of<Kind, QELS_TYPE_INT16>(container, out);
    case QELS_TYPE_INT32:
      return copy_of<Kind, QELS_TYPE_INT32>(container, out);
    case QELS_TYPE_INT64:
      return copy_of<Kind, QELS_TYPE_INT64>(container, out);
    default:
      return QELS_ERROR;
  }
}

}  // namespace

namespace qels::internal::writer {

qels_prmtv_type upgrade_rule_target(const qels_prmtv *container) noexcept {
  switch (raw_type(container)) {
    case QELS_TYPE_ARRAY:
      return rule_target<array_kind>(container);
    case QELS_TYPE_OBJECT:
      return rule_target<object_kind>(container);
    default:
      return QELS_TYPE_NULL;
  }
}

}  // namespace qels::internal::writer

extern "C" {

QELS_API qels_result qels_writer_prmtv_upgrade_strategy_array(const qels_prmtv *prmtv,
                                                              qels_prmtv **out) {
  return upgrade<array_kind>(prmtv, out);
}

QELS_API qels_result qels_writer_prmtv_upgrade_strategy_object(const qels_prmtv *prmtv,
                                                               qels_prmtv **out) {
  return upgrade<object_kind>(prmtv, out);
}

QELS_API qels_result qels_writer_prmtv_upgrade_strategy_ints_array_calculate_metrics(
    const qels_prmtv *prmtv, qels_writer_prmtv_upgrade_strategy_ints_metrics *out) {
  return calculate_metrics<array_kind>(prmtv, out);
}

QELS_API qels_result qels_writer_prmtv_upgrade_strategy_ints_object_calculate_metrics(
    const qels_prmtv *prmtv, qels_writer_prmtv_upgrade_strategy_ints_metrics *out) {
  return calculate_metrics<object_kind>(prmtv, out);
}

QELS_API qels_result qels_writer_prmtv_upgrade_strategy_array_ints_to_int16(
    const qels_writer_prmtv_upgrade_strategy_ints_metrics *metrics, const qels_prmtv *prmtv,
    qels_prmtv **out) {
  return upgrade_to<array_kind, QELS_TYPE_INT16>(metrics, prmtv, out);
}

QELS_API qels_result qels_writer_prmtv_upgrade_strategy_array_ints_to_int32(
    const qels_writer_prmtv_upgrade_strategy_ints_metrics *metrics, const qels_prmtv *prmtv,
    qels_prmtv **out) {
  return upgrade_to<array_kind, QELS_TYPE_INT32>(metrics, prmtv, out);
}

QELS_API qels_result qels_writer_prmtv_upgrade_strategy_array_ints_to_int64(
    const qels_writer_prmtv_upgrade_strategy_ints_metrics *metrics, const qels_prmtv *prmtv,
    qels_prmtv **out) {
  return upgrade_to<array_kind, QELS_TYPE_INT64>(metrics, prmtv, out);
}

QELS_API qels_result qels_writer_prmtv_upgrade_strategy_object_ints_to_int16(
    const qels_writer_prmtv_upgrade_strategy_ints_metrics *metrics, const qels_prmtv *prmtv,
    qels_prmtv **out) {
  return upgrade_to<object_kind, QELS_TYPE_INT16>(metrics, prmtv, out);
}

QELS_API qels_result qels_writer_prmtv_upgrade_strategy_object_ints_to_int32(
    const qels_writer_prmtv_upgrade_strategy_ints_metrics *metrics, const qels_prmtv *prmtv,
    qels_prmtv **out) {
  return upgrade_to<object_kind, QELS_TYPE_INT32>(metrics, prmtv, out);
}

QELS_API qels_result qels_writer_prmtv_upgrade_strategy_object_ints_to_int64(
    const qels_writer_prmtv_upgrade_strategy_ints_metrics *metrics, const qels_prmtv *prmtv,
    qels_prmtv **out) {
  return upgrade_to<object_kind, QELS_TYPE_INT64>(metrics, prmtv, out);
}

const qels_writer_prmtv_upgrade_strategy qels_writer_prmtv_upgrade_strategies[2] = {
    qels_writer_prmtv_upgrade_strategy_array,
    qels_writer_prmtv_upgrade_strategy_object,
};
const uint32_t qels_writer_prmtv_upgrade_strategies_len = 2;

}  // extern "C"
