// Release of values.
//
// A tree of values may be nested far deeper than the C stack allows (a million nested arrays
// is only a few megabytes of input), so the release never recurses without bound. A container's
// items come back to us through its value-free callback, i.e. from inside the container's own
// `free`. Up to kMaxNesting containers deep we release them at once, on the stack (cheap, and
// the common case); deeper containers are queued instead, and the outermost release drains the
// queue in a loop once its own container is gone. Every value is still released exactly once
// through its library's free_f; only the order among items differs from plain depth-first.
//
// The queue is per thread: the library has no threads of its own, but distinct values may be
// released on several threads at once.

#include <cstring>

#include "internal/alloc.hpp"
#include "internal/prmtv_record.hpp"
#include "qelsc/prmtv.h"

namespace {

using namespace qels::internal;

constexpr unsigned kMaxNesting = 32;
constexpr std::size_t kInlineSlots = 16;

struct pending_releases {
  unsigned nesting;  // container releases currently on this thread's stack
  std::size_t length;
  std::size_t capacity;  // of `heap`; 0 while the inline slots are in use
  qels_prmtv **heap;
  const qels_library *heap_lib;  // the library `heap` came from
  qels_prmtv *inline_slots[kInlineSlots];
};

constinit thread_local pending_releases t_pending{};

qels_prmtv **slots(pending_releases &p) noexcept {
  return p.heap != nullptr ? p.heap : p.inline_slots;
}

void push(pending_releases &p, qels_prmtv *value) noexcept {
  const std::size_t capacity = p.heap != nullptr ? p.capacity : kInlineSlots;
  if (p.length == capacity) {
    // The queue's own memory also comes from a context: the library of the first value
    // that needed it, kept until the queue is drained.
    const qels_library *lib = p.heap != nullptr ? p.heap_lib : value->lib;
    auto *grown = alloc_array<qels_prmtv *>(lib, capacity * 2);
    std::memcpy(grown, slots(p), p.length * sizeof(qels_prmtv *));
    if (p.heap != nullptr) free_block(p.heap_lib, p.heap);
    p.heap = grown;
    p.heap_lib = lib;
    p.capacity = capacity * 2;
  }
  slots(p)[p.length++] = value;
}

// Releases one container record: its glue hands every item back through the value-free
// callback (which ends in qels_prmtv_free again), then the record itself goes.
void release_container_now(qels_prmtv *value) noexcept {
  // Both container records keep their glue at the same offset; the glue types differ.
  if (raw_type(value) == QELS_TYPE_ARRAY) {
    auto *record = record_of<prmtv_array_record>(value);
    if (record->glue != nullptr) record->glue->free(&record->glue);
  } else {
    auto *record = record_of<prmtv_object_record>(value);
    if (record->glue != nullptr) record->glue->free(&record->glue);
  }
  free_block(value->lib, value);
}

void drain(pending_releases &p) noexcept {
  while (p.length != 0) {
    qels_prmtv *next = slots(p)[--p.length];
    ++p.nesting;
    release_container_now(next);
    --p.nesting;
  }
  if (p.heap != nullptr) {
    free_block(p.heap_lib, p.heap);
    p.heap = nullptr;
    p.heap_lib = nullptr;
    p.capacity = 0;
  }
}

void release_container(qels_prmtv *value) noexcept {
  pending_releases &p = t_pending;
  if (p.nesting >= kMaxNesting) {
    push(p, value);
    return;
  }
  ++p.nesting;
  release_container_now(value);
  --p.nesting;
  if (p.nesting == 0) drain(p);
}

}  // namespace

extern "C" QELS_API qels_result qels_prmtv_free(qels_prmtv **value) {
  if (value == nullptr || *value == nullptr) return QELS_ERROR;
  qels_prmtv *released = *value;
  const std::uint32_t type = raw_type(released);
  if (type >= kTypeCount) return QELS_ERROR;
  if (!release_leaf_value(released)) release_container(released);
  *value = nullptr;
  return QELS_OK;
}
