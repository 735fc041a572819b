// The array write strategy: chooses the plain, counted or typed form in the one pass over the
// items that builds their runners, and the runner operations that write and list the form.

#include <cstdint>

#include "internal/alloc.hpp"
#include "internal/prmtv_record.hpp"
#include "internal/writer_format.hpp"
#include "internal/writer_runner.hpp"
#include "qelsc/glue.h"
#include "qelsc/prmtv.h"
#include "qelsc/writer.h"

namespace {

using qels::internal::alloc_array;
using qels::internal::alloc_one;
using qels::internal::free_block;
using qels::internal::prmtv_array_record;
using qels::internal::raw_type;
using qels::internal::record_of;
namespace fmt = qels::internal::writer;

using runner = qels_writer_prmtv_runner;
using array_context = qels_writer_prmtv_write_strategy_context_array;

array_context *context_of(const runner *r) noexcept {
  return static_cast<array_context *>(r->userdata);
}

// Releases a runner whose construction failed part way: the context's length counts the item
// runners made so far.
qels_result unwind(runner *r) noexcept {
  r->free(r);
  return QELS_ERROR;
}

// The runner with its context, the upgraded copy if there is one, and the count, before any
// item. Kept out of make_array_runner so that its locals do not take stack at every level of a
// deeply nested value.
[[gnu::noinline]] runner *new_array_runner(qels_writer *writer, const qels_prmtv *value,
                                           std::uint32_t indent, std::uint32_t length) noexcept {
  qels_library *lib = writer->lib;
  runner *r = alloc_one<runner>(lib);
  auto *context = alloc_one<array_context>(lib);
  // Never a block of zero bytes: an alloc_f need not hand those out.
  context->item_runners = alloc_array<runner *>(lib, length == 0 ? 1 : length);
  *r = runner{context,
              lib,
              qels_writer_prmtv_write_strategy_array,
              value,
              indent,
              0,
              0,
              '[',
              qels_writer_prmtv_runner_write_array,
              qels_writer_prmtv_runner_print_array,
              qels_writer_prmtv_runner_free_array};

  qels_prmtv *copy = nullptr;
  if (qels_writer_prmtv_try_upgrade(value, &copy) == QELS_OK) {
    r->prmtv = copy;
    context->was_upgraded = 1;
  }
  if (length >= qels_writer_prmtv_write_strategy_array_threshold) {
    qels_prmtv_uint(lib, length, &context->count_prmtv);
    qels_writer_prmtv_find_best_write_strategy(writer, context->count_prmtv, indent,
                                               &context->count_runner);
  }
  return r;
}

}  // namespace

namespace qels::internal::writer {

qels_result make_array_runner(qels_writer *writer, const qels_prmtv *value, std::uint32_t indent,
                              std::uint32_t depth, qels_writer_prmtv_runner **out) noexcept {
  if (writer == nullptr || value == nullptr || out == nullptr || raw_type(value) != QELS_TYPE_ARRAY)
    return QELS_ERROR;
  if (depth > QELS_WRITER_MAX_DEPTH) return QELS_ERROR;

  const std::uint32_t length = fmt::container_length(value);
  runner *r = new_array_runner(writer, value, indent, length);
  array_context *context = context_of(r);

  // Until the loop is done, context->length counts the item runners that free must release.
  // The out-parameters of the walk share one record: under AddressSanitizer every local whose
  // address is taken costs stack of its own, at every level of nesting.
  struct {
    qels_glue_array_iterator *iterator = nullptr;
    void *item = nullptr;
    runner *item_runner = nullptr;
  } walk;
  qels_glue_array *written = record_of<prmtv_array_record>(r->prmtv)->glue;
  written->iterate(written, &walk.iterator);
  std::uint64_t items_write = 0;
  std::uint64_t items_print = 0;
  bool refused = false;
  while (context->length < length && walk.iterator->next(walk.iterator) == QELS_OK) {
    walk.iterator->get(walk.iterator, &walk.item);
    if (find_item_runner(writer, static_cast<const qels_prmtv *>(walk.item), indent + 4, depth + 1,
                         &walk.item_runner) != QELS_OK) {
      refused = true;
      break;
    }
    runner *item_runner = walk.item_runner;
    context->item_runners[context->length++] = item_runner;
    items_write += item_runner->length_write;
    items_print += item_runner->length_print;
    if (items_write > kLengthLimit || items_print > kLengthLimit) {
      refused = true;
      break;
    }
    note_item_strategy(context, item_runner);
  }
  walk.iterator->free(&walk.iterator);
  // A container that yields fewer items than it counts cannot be written consistently.
  if (refused || context->length != length) return unwind(r);

  if (!settle_container_lengths(r, context, false, length, items_write, items_print, indent))
    return unwind(r);
  *out = r;
  return QELS_OK;
}

}  // namespace qels::internal::writer

extern "C" {

QELS_API qels_result qels_writer_prmtv_write_strategy_array(qels_writer *writer,
                                                            const qels_prmtv *prmtv,
                                                            uint32_t indent,
                                                            qels_writer_prmtv_runner **out) {
  return qels::internal::writer::make_array_runner(writer, prmtv, indent, 1, out);
}

QELS_API void qels_writer_prmtv_runner_write_array(qels_writer_prmtv_runner *runner, uint8_t *out) {
  const array_context *context = context_of(runner);
  const qels_writer_prmtv_runner *type_runner = context->type_runner;
  qels_writer_prmtv_runner *count_runner = context->count_runner;
  if (type_runner != nullptr) {
    *out++ = '$';
    *out++ = static_cast<uint8_t>(type_runner->marker);
  }
  if (count_runner != nullptr) {
    *out++ = '#';
    *out++ = static_cast<uint8_t>(count_runner->marker);
    count_runner->write(count_runner, out);
    out += count_runner->length_write;
  }
  for (uint32_t i = 0; i < context->length; ++i) {
    qels_writer_prmtv_runner *item = context->item_runners[i];
    if (type_runner == nullptr) *out++ = static_cast<uint8_t>(item->marker);
    item->write(item, out);
    out += item->length_write;
  }
  if (count_runner == nullptr) *out = ']';
}

QELS_API void qels_writer_prmtv_runner_print_array(qels_writer_prmtv_runner *runner, char *out) {
  const array_context *context = context_of(runner);
  const qels_writer_prmtv_runner *type_runner = context->type_runner;
  qels_writer_prmtv_runner *count_runner = context->count_runner;
  if (type_runner != nullptr) {
    out = fmt::put_token(out, '$');
    out = fmt::put_token(out, type_runner->marker);
  }
  if (count_runner != nullptr) {
    out = fmt::put_token(out, '#');
    out = fmt::put_token(out, count_runner->marker);
    count_runner->print(count_runner, out);
    out += count_runner->length_print;
  }
  if (context->length > 0) {
    for (uint32_t i = 0; i < context->length; ++i) {
      qels_writer_prmtv_runner *item = context->item_runners[i];
      if (context->multiline) out = fmt::put_line_break(out, runner->indent + 4);
      if (type_runner == nullptr) out = fmt::put_token(out, item->marker);
      item->print(item, out);
      out += item->length_print;
    }
    if (context->multiline) out = fmt::put_line_break(out, runner->indent);
  }
  fmt::put_token(out, ']');
}

QELS_API void qels_writer_prmtv_runner_free_array(qels_writer_prmtv_runner *runner) {
  array_context *context = context_of(runner);
  for (uint32_t i = 0; i < context->length; ++i)
    context->item_runners[i]->free(context->item_runners[i]);
  if (context->count_runner != nullptr) context->count_runner->free(context->count_runner);
  if (context->was_upgraded == 1) {
    auto *copy = const_cast<qels_prmtv *>(runner->prmtv);
    qels_prmtv_free(&copy);
  }
  if (context->count_prmtv != nullptr) qels_prmtv_free(&context->count_prmtv);
  qels_library *lib = runner->lib;
  free_block(lib, context->item_runners);
  free_block(lib, context);
  free_block(lib, runner);
}

}  // extern "C"
