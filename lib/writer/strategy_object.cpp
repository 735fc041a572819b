// The object write strategy: like arrays, member for item, with every key written as a string
// without its S marker, and the runner operations of the three forms.

#include <cstdint>

#include "internal/alloc.hpp"
#include "internal/prmtv_record.hpp"
#include "internal/writer_format.hpp"
#include "internal/writer_runner.hpp"
#include "qelsc/glue.h"
#include "qelsc/prmtv.h"
#include "qelsc/prmtv_text.h"
#include "qelsc/writer.h"

namespace {

using qels::internal::alloc_array;
using qels::internal::alloc_bytes;
using qels::internal::alloc_one;
using qels::internal::free_block;
using qels::internal::prmtv_object_record;
using qels::internal::raw_type;
using qels::internal::record_of;
namespace fmt = qels::internal::writer;

using runner = qels_writer_prmtv_runner;
using object_context = qels_writer_prmtv_write_strategy_context_object;

object_context *context_of(const runner *r) noexcept {
  return static_cast<object_context *>(r->userdata);
}

qels_result unwind(runner *r) noexcept {
  r->free(r);
  return QELS_ERROR;
}

// Keys up to this many bytes are copied on the stack instead of into an allocated block.
constexpr std::uint32_t kShortKey = 64;

// The string value of the iterator's current key and its runner; QELS_ERROR (nothing kept)
// when the key is too long for a 32-bit listing.
[[gnu::noinline]] qels_result make_key_runner(qels_writer *writer,
                                              qels_glue_dict_iterator *iterator,
                                              runner **out) noexcept {
  qels_library *lib = writer->lib;
  std::uint32_t key_length = 0;
  iterator->get_key_length(iterator, &key_length);
  char short_key[kShortKey];
  char *key =
      key_length <= kShortKey ? short_key : static_cast<char *>(alloc_bytes(lib, key_length));
  iterator->copy_key(iterator, key);
  qels_prmtv *key_value = nullptr;
  qels_prmtv_str(lib, key_length, key, &key_value);
  if (key != short_key) free_block(lib, key);
  if (qels_writer_prmtv_write_strategy_str(writer, key_value, 0, out) != QELS_OK) {
    qels_prmtv_free(&key_value);
    return QELS_ERROR;
  }
  return QELS_OK;
}

// The runner with its context, the upgraded copy if there is one, and the count, before any
// member; kept out of make_object_runner for the same reason as for arrays.
[[gnu::noinline]] runner *new_object_runner(qels_writer *writer, const qels_prmtv *value,
                                            std::uint32_t indent, std::uint32_t length) noexcept {
  qels_library *lib = writer->lib;
  runner *r = alloc_one<runner>(lib);
  auto *context = alloc_one<object_context>(lib);
  // Never blocks of zero bytes: an alloc_f need not hand those out.
  context->key_runners = alloc_array<runner *>(lib, length == 0 ? 1 : length);
  context->value_runners = alloc_array<runner *>(lib, length == 0 ? 1 : length);
  *r = runner{context,
              lib,
              qels_writer_prmtv_write_strategy_object,
              value,
              indent,
              0,
              0,
              '{',
              qels_writer_prmtv_runner_write_object,
              qels_writer_prmtv_runner_print_object,
              qels_writer_prmtv_runner_free_object};

  qels_prmtv *copy = nullptr;
  if (qels_writer_prmtv_try_upgrade(value, &copy) == QELS_OK) {
    r->prmtv = copy;
    context->was_upgraded = 1;
  }
  if (length >= qels_writer_prmtv_write_strategy_array_threshold) {
    qels_prmtv_uint(lib, length, &context->count_prmtv);
    qels_writer_prmtv_find_best_write_strategy(writer, context->count_prmtv, 0,
                                               &context->count_runner);
  }
  return r;
}

}  // namespace

namespace qels::internal::writer {

qels_result make_object_runner(qels_writer *writer, const qels_prmtv *value, std::uint32_t indent,
                               std::uint32_t depth, qels_writer_prmtv_runner **out) noexcept {
  if (writer == nullptr || value == nullptr || out == nullptr ||
      raw_type(value) != QELS_TYPE_OBJECT)
    return QELS_ERROR;
  if (depth > QELS_WRITER_MAX_DEPTH) return QELS_ERROR;

  const std::uint32_t length = fmt::container_length(value);
  runner *r = new_object_runner(writer, value, indent, length);
  object_context *context = context_of(r);

  // Until the loop is done, context->length counts the members that free must release. The
  // out-parameters of the walk share one record, as for arrays.
  struct {
    qels_glue_dict_iterator *iterator = nullptr;
    runner *key_runner = nullptr;
    void *member = nullptr;
    runner *value_runner = nullptr;
  } walk;
  qels_glue_dict *written = record_of<prmtv_object_record>(r->prmtv)->glue;
  written->iterate(written, &walk.iterator);
  std::uint64_t members_write = 0;
  std::uint64_t members_print = 0;
  bool refused = false;
  while (context->length < length && walk.iterator->next(walk.iterator) == QELS_OK) {
    if (make_key_runner(writer, walk.iterator, &walk.key_runner) != QELS_OK) {
      refused = true;
      break;
    }
    runner *key_runner = walk.key_runner;
    walk.iterator->get_value(walk.iterator, &walk.member);
    if (find_item_runner(writer, static_cast<const qels_prmtv *>(walk.member), indent + 4,
                         depth + 1, &walk.value_runner) != QELS_OK) {
      auto *key_value = const_cast<qels_prmtv *>(key_runner->prmtv);
      key_runner->free(key_runner);
      qels_prmtv_free(&key_value);
      refused = true;
      break;
    }
    runner *value_runner = walk.value_runner;
    context->key_runners[context->length] = key_runner;
    context->value_runners[context->length] = value_runner;
    ++context->length;
    members_write += key_runner->length_write + std::uint64_t{value_runner->length_write};
    members_print += key_runner->length_print + std::uint64_t{value_runner->length_print};
    if (members_write > kLengthLimit || members_print > kLengthLimit) {
      refused = true;
      break;
    }
    note_item_strategy(context, value_runner);
  }
  walk.iterator->free(&walk.iterator);
  // A dictionary that yields fewer members than it counts cannot be written consistently.
  if (refused || context->length != length) return unwind(r);

  if (!settle_container_lengths(r, context, true, length, members_write, members_print, indent))
    return unwind(r);
  *out = r;
  return QELS_OK;
}

}  // namespace qels::internal::writer

extern "C" {

QELS_API qels_result qels_writer_prmtv_write_strategy_object(qels_writer *writer,
                                                             const qels_prmtv *prmtv,
                                                             uint32_t indent,
                                                             qels_writer_prmtv_runner **out) {
  return qels::internal::writer::make_object_runner(writer, prmtv, indent, 1, out);
}

QELS_API void qels_writer_prmtv_runner_write_object(qels_writer_prmtv_runner *runner,
                                                    uint8_t *out) {
  const object_context *context = context_of(runner);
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
    qels_writer_prmtv_runner *key = context->key_runners[i];
    qels_writer_prmtv_runner *value = context->value_runners[i];
    key->write(key, out);
    out += key->length_write;
    if (type_runner == nullptr) *out++ = static_cast<uint8_t>(value->marker);
    value->write(value, out);
    out += value->length_write;
  }
  if (count_runner == nullptr) *out = '}';
}

QELS_API void qels_writer_prmtv_runner_print_object(qels_writer_prmtv_runner *runner, char *out) {
  const object_context *context = context_of(runner);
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
      qels_writer_prmtv_runner *key = context->key_runners[i];
      qels_writer_prmtv_runner *value = context->value_runners[i];
      if (context->multiline) out = fmt::put_line_break(out, runner->indent + 4);
      key->print(key, out);
      out += key->length_print;
      if (type_runner == nullptr) out = fmt::put_token(out, value->marker);
      value->print(value, out);
      out += value->length_print;
    }
    if (context->multiline) out = fmt::put_line_break(out, runner->indent);
  }
  fmt::put_token(out, '}');
}

QELS_API void qels_writer_prmtv_runner_free_object(qels_writer_prmtv_runner *runner) {
  object_context *context = context_of(runner);
  for (uint32_t i = 0; i < context->length; ++i) {
    qels_writer_prmtv_runner *key = context->key_runners[i];
    auto *key_value = const_cast<qels_prmtv *>(key->prmtv);
    qels_prmtv_free(&key_value);
    key->free(key);
    context->value_runners[i]->free(context->value_runners[i]);
  }
  if (context->was_upgraded == 1) {
    auto *copy = const_cast<qels_prmtv *>(runner->prmtv);
    qels_prmtv_free(&copy);
  }
  if (context->count_runner != nullptr) context->count_runner->free(context->count_runner);
  if (context->count_prmtv != nullptr) qels_prmtv_free(&context->count_prmtv);
  qels_library *lib = runner->lib;
  free_block(lib, context->key_runners);
  free_block(lib, context->value_runners);
  free_block(lib, context);
  free_block(lib, runner);
}

}  // extern "C"
