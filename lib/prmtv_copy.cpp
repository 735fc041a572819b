// Deep copy of a value tree into a library context, which may be another than the tree's own.
//
// Every container of the copy is made empty, added to its parent at once and filled later: the
// walk keeps the pairs (container to read, copy to fill) on a stack of its own, so a tree nested
// far deeper than the C stack allows is copied like any other. Containers are made through the
// target context's builders, so a copy may move a tree into other containers (the plug-in's
// dictionary, say); members are set in the order the source walks them.

#include <cstring>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/prmtv_container.hpp"
#include "internal/prmtv_record.hpp"
#include "internal/scalar_family.hpp"
#include "internal/work_stack.hpp"
#include "qelsc/prmtv.h"
#include "qelsc/prmtv_container.h"

namespace {

using namespace qels::internal;

struct fill_job {
  const qels_prmtv *source;
  qels_prmtv *copy;
};

using job_stack = work_stack<fill_job>;

template <typename Family>
qels_prmtv *copy_scalar(qels_library *lib, const qels_prmtv *value) noexcept {
  qels_prmtv *made = nullptr;
  Family::make(lib, record_of<typename Family::record>(value)->value, &made);
  return made;
}

qels_prmtv *copy_text(qels_library *lib, const qels_prmtv *value) noexcept {
  const auto *source = record_of<prmtv_text_record>(value);
  // Already valid text (a number's syntax was checked when it was made), so copied as is.
  prmtv_text_record *made =
      new_text_record(lib, static_cast<qels_prmtv_type>(raw_type(value)), source->length);
  if (source->length != 0) std::memcpy(made->text, source->text, source->length);
  return reinterpret_cast<qels_prmtv *>(made);
}

// The copy of one value of a known type; a container comes out empty and is queued to be filled.
// Null when the target context's container could not be made.
qels_prmtv *copy_one(qels_library *lib, const qels_prmtv *value, job_stack &jobs) noexcept {
  std::uint32_t length = 0;
  qels_prmtv *made = nullptr;
  switch (raw_type(value)) {
    case QELS_TYPE_NULL:
      return qels_prmtv_null();
    case QELS_TYPE_NOOP:
      return qels_prmtv_noop();
    case QELS_TYPE_TRUE:
      return qels_prmtv_true();
    case QELS_TYPE_FALSE:
      return qels_prmtv_false();
    case QELS_TYPE_INT8:
      return copy_scalar<int8_family>(lib, value);
    case QELS_TYPE_UINT8:
      return copy_scalar<uint8_family>(lib, value);
    case QELS_TYPE_INT16:
      return copy_scalar<int16_family>(lib, value);
    case QELS_TYPE_INT32:
      return copy_scalar<int32_family>(lib, value);
    case QELS_TYPE_INT64:
      return copy_scalar<int64_family>(lib, value);
    case QELS_TYPE_FLOAT32:
      return copy_scalar<float32_family>(lib, value);
    case QELS_TYPE_FLOAT64:
      return copy_scalar<float64_family>(lib, value);
    case QELS_TYPE_CHAR:
      return copy_scalar<char_family>(lib, value);
    case QELS_TYPE_STR:
    case QELS_TYPE_HPN:
      return copy_text(lib, value);
    case QELS_TYPE_ARRAY:
      // A packed array is copied as one: its numbers, into a packed array (records, with a
      // caller's array glue).
      if (const packed_array_state *packed = packed_state_of(value)) {
        // A caller's glue may refuse to make it: null then, as for any container.
        if (qels_prmtv_array_of_numbers(
                lib, static_cast<qels_prmtv_type>(packed->type),
                packed->block != nullptr ? numbers_of(packed->block) : nullptr, packed->length,
                &made) != QELS_OK)
          made = nullptr;
        return made;
      }
      must(qels_prmtv_array_get_length(value, &length));
      if (qels_prmtv_array_with_length(lib, length, &made) != QELS_OK) made = nullptr;
      break;
    default:  // QELS_TYPE_OBJECT
      must(qels_prmtv_object_get_length(value, &length));
      if (qels_prmtv_object_with_length(lib, length, &made) != QELS_OK) made = nullptr;
      break;
  }
  if (made != nullptr) jobs.push(lib, fill_job{value, made});
  return made;
}

// Puts a copy into the container being filled; false when there is no copy or the container
// refuses it (which releases the copy).
template <typename Put>
bool put_copy(qels_prmtv *copy, Put put) noexcept {
  if (copy == nullptr) return false;
  if (put(copy) == QELS_OK) return true;
  must(qels_prmtv_free(&copy));
  return false;
}

// Fills one container's copy with copies of its items; false when an item has an unknown
// type, or its copy could not be made or stored (the copy then holds what was copied before
// it, and is released by the caller).
bool fill_array(qels_library *lib, const fill_job &job, job_stack &jobs) noexcept {
  qels_array_iterator *items = nullptr;
  must(qels_prmtv_array_iterate(job.source, &items));
  bool known = true;
  while (known && qels_array_iterator_next(items) == QELS_OK) {
    qels_prmtv *item = nullptr;
    must(qels_array_iterator_get(items, &item));
    known = raw_type(item) < kTypeCount &&
            put_copy(copy_one(lib, item, jobs),
                     [&](qels_prmtv *copy) { return qels_prmtv_array_add_last(job.copy, copy); });
  }
  must(qels_array_iterator_free(&items));
  return known;
}

bool fill_object(qels_library *lib, const fill_job &job, job_stack &jobs,
                 byte_buffer &key_buffer) noexcept {
  qels_object_iterator *members = nullptr;
  must(qels_prmtv_object_iterate(job.source, &members));
  bool known = true;
  while (known && qels_object_iterator_next(members) == QELS_OK) {
    std::uint32_t key_length = 0;
    must(qels_object_iterator_get_key_length(members, &key_length));
    char *key = key_buffer.room(lib, key_length);
    must(qels_object_iterator_copy_key(members, key));
    qels_prmtv *member = nullptr;
    must(qels_object_iterator_get_value(members, &member));
    known = raw_type(member) < kTypeCount &&
            put_copy(copy_one(lib, member, jobs), [&](qels_prmtv *copy) {
              return qels_prmtv_object_set(job.copy, key_length, key, copy);
            });
  }
  must(qels_object_iterator_free(&members));
  return known;
}

}  // namespace

extern "C" QELS_API qels_result qels_prmtv_copy(qels_library *lib, const qels_prmtv *value,
                                                qels_prmtv **out) {
  if (lib == nullptr || value == nullptr || out == nullptr) return QELS_ERROR;
  if (raw_type(value) >= kTypeCount) return QELS_ERROR;
  job_stack jobs;
  byte_buffer key_buffer;
  qels_prmtv *copy = copy_one(lib, value, jobs);
  if (copy == nullptr) return QELS_ERROR;
  bool known = true;
  while (known && !jobs.empty()) {
    const fill_job job = jobs.pop();
    known = raw_type(job.source) == QELS_TYPE_ARRAY ? fill_array(lib, job, jobs)
                                                    : fill_object(lib, job, jobs, key_buffer);
  }
  if (!known) {
    must(qels_prmtv_free(&copy));
    return QELS_ERROR;
  }
  *out = copy;
  return QELS_OK;
}
