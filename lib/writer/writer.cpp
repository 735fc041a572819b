// The writer object, its entry points and which way each takes, strategy selection and the
// strategy table.

#include <cstdint>

#include "internal/alloc.hpp"
#include "internal/prmtv_record.hpp"
#include "qelsc/writer.h"
#include "writer/form.hpp"
#include "writer/paths.hpp"
#include "writer/runner.hpp"

namespace qels::internal::writer {

// Chooses the runner for one value at the given depth. Arrays and objects bypass the strategy
// table because its functions take an indent but no depth; a container reached through the table
// could not be told how deep it lies.
qels_result find_item_runner(qels_writer *writer, const qels_prmtv *value, std::uint32_t indent,
                             std::uint32_t depth, qels_writer_prmtv_runner **out) noexcept {
  // This has to come before raw_type, which is handed the value to read its type.
  if (value == nullptr) return QELS_ERROR;
  // Containers are the only strategies that recurse; they learn their depth here. Every other
  // value goes through the table as usual.
  const std::uint32_t type = raw_type(value);
  if (type == QELS_TYPE_ARRAY) return make_array_runner(writer, value, indent, depth, out);
  if (type == QELS_TYPE_OBJECT) return make_object_runner(writer, value, indent, depth, out);
  return qels_writer_prmtv_find_best_write_strategy(writer, value, indent, out);
}

}  // namespace qels::internal::writer

extern "C" {

const qels_writer_prmtv_write_strategy qels_writer_prmtv_write_strategies_top[16] = {
    qels_writer_prmtv_write_strategy_null,    qels_writer_prmtv_write_strategy_noop,
    qels_writer_prmtv_write_strategy_true,    qels_writer_prmtv_write_strategy_false,
    qels_writer_prmtv_write_strategy_int8,    qels_writer_prmtv_write_strategy_uint8,
    qels_writer_prmtv_write_strategy_int16,   qels_writer_prmtv_write_strategy_int32,
    qels_writer_prmtv_write_strategy_int64,   qels_writer_prmtv_write_strategy_float32,
    qels_writer_prmtv_write_strategy_float64, qels_writer_prmtv_write_strategy_char,
    qels_writer_prmtv_write_strategy_str,     qels_writer_prmtv_write_strategy_hpn,
    qels_writer_prmtv_write_strategy_array,   qels_writer_prmtv_write_strategy_object,
};
const uint32_t qels_writer_prmtv_write_strategies_top_len = 16;
const uint32_t qels_writer_prmtv_write_strategy_array_threshold =
    qels::internal::writer::kCountedFrom;

QELS_API qels_result qels_writer_new(qels_library *lib, qels_writer **out,
                                     qels_writer_context *context) {
  if (lib == nullptr || out == nullptr || context == nullptr) return QELS_ERROR;
  auto *record = qels::internal::alloc_one<qels::internal::writer::writer_record>(lib);
  record->pub = qels_writer{lib, context};
  *out = &record->pub;
  return QELS_OK;
}

QELS_API qels_result qels_writer_free(qels_writer **writer) {
  if (writer == nullptr || *writer == nullptr) return QELS_ERROR;
  qels_writer *w = *writer;
  if (w->context->free != nullptr) w->context->free(w->context);
  qels::internal::free_block(w->lib, w);
  *writer = nullptr;
  return QELS_OK;
}

// The context is lent: the writer still frees it.
QELS_API qels_result qels_writer_get_context(qels_writer *writer, qels_writer_context **out) {
  if (writer == nullptr || out == nullptr) return QELS_ERROR;
  *out = writer->context;
  return QELS_OK;
}

// The one walk first; the plan for what it leaves (paths.hpp).
QELS_API qels_result qels_writer_write(qels_writer *writer, const qels_prmtv *prmtv) {
  namespace writing = qels::internal::writer;
  if (writer == nullptr || prmtv == nullptr || writer->context->would_write == nullptr)
    return QELS_ERROR;
  // Only unsuitable falls through to the plan; refused is final and is not retried there.
  switch (writing::write_in_one_walk(writer, prmtv)) {
    case writing::outcome::written:
      return QELS_OK;
    case writing::outcome::refused:
      return QELS_ERROR;
    case writing::outcome::unsuitable:
      break;
  }
  return writing::write_planned(writer, prmtv);
}

// A listing always takes the plan: its buffer has exactly its length.
QELS_API qels_result qels_writer_print(qels_writer *writer, const qels_prmtv *prmtv) {
  if (writer == nullptr || prmtv == nullptr || writer->context->would_print == nullptr)
    return QELS_ERROR;
  return qels::internal::writer::print_planned(writer, prmtv);
}

// The plan again, with a buffer of at most one piece.
QELS_API qels_result qels_writer_print_pieces(qels_writer *writer, const qels_prmtv *prmtv) {
  if (writer == nullptr || prmtv == nullptr || writer->context->would_print == nullptr)
    return QELS_ERROR;
  return qels::internal::writer::print_in_pieces(writer, prmtv);
}

QELS_API qels_result qels_writer_print_length(qels_writer *writer, const qels_prmtv *prmtv,
                                              uint64_t *out) {
  if (writer == nullptr || prmtv == nullptr || out == nullptr) return QELS_ERROR;
  return qels::internal::writer::listing_length(writer, prmtv, out);
}

QELS_API qels_result qels_writer_prmtv_find_best_write_strategy(qels_writer *writer,
                                                                const qels_prmtv *prmtv,
                                                                uint32_t indent,
                                                                qels_writer_prmtv_runner **out) {
  for (uint32_t i = 0; i < qels_writer_prmtv_write_strategies_top_len; ++i) {
    // Each strategy gets a fresh local pointer, so *out is written only on success.
    qels_writer_prmtv_runner *runner = nullptr;
    if (qels_writer_prmtv_write_strategies_top[i](writer, prmtv, indent, &runner) == QELS_OK) {
      *out = runner;
      return QELS_OK;
    }
  }
  return QELS_ERROR;
}

// Tries the upgrade strategies in table order and stops at the first that accepts. QELS_ERROR
// means that none did.
QELS_API qels_result qels_writer_prmtv_try_upgrade(const qels_prmtv *prmtv, qels_prmtv **out) {
  for (uint32_t i = 0; i < qels_writer_prmtv_upgrade_strategies_len; ++i)
    if (qels_writer_prmtv_upgrade_strategies[i](prmtv, out) == QELS_OK) return QELS_OK;
  return QELS_ERROR;
}

QELS_API void qels_writer_prmtv_runner_write_no_length(qels_writer_prmtv_runner *, uint8_t *) {}

QELS_API void qels_writer_prmtv_runner_print_no_length(qels_writer_prmtv_runner *, char *) {}

// Releases just the runner's own block. The pointer is passed by value, so the caller's copy
// dangles afterwards.
QELS_API void qels_writer_prmtv_runner_free_no_length(qels_writer_prmtv_runner *runner) {
  qels::internal::free_block(runner->lib, runner);
}

}  // extern "C"
