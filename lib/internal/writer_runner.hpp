#ifndef QELSC_INTERNAL_WRITER_RUNNER_HPP
#define QELSC_INTERNAL_WRITER_RUNNER_HPP

// Private entry points of the runner machinery. Container strategies make the runners of
// their items through find_item_runner, which carries the nesting depth down the tree so that
// a value nested deeper than QELS_WRITER_MAX_DEPTH is refused instead of exhausting the stack.
// It picks the same strategy as qels_writer_prmtv_find_best_write_strategy would.

#include <cstdint>

#include "internal/writer_format.hpp"
#include "qelsc/writer.h"

namespace qels::internal::writer {

// `depth` is the nesting depth of `value` if it is a container: 1 for a value handed to a
// strategy from outside.
qels_result find_item_runner(qels_writer *writer, const qels_prmtv *value, std::uint32_t indent,
                             std::uint32_t depth, qels_writer_prmtv_runner **out) noexcept;

qels_result make_array_runner(qels_writer *writer, const qels_prmtv *value, std::uint32_t indent,
                              std::uint32_t depth, qels_writer_prmtv_runner **out) noexcept;

qels_result make_object_runner(qels_writer *writer, const qels_prmtv *value, std::uint32_t indent,
                               std::uint32_t depth, qels_writer_prmtv_runner **out) noexcept;

// Array and object runners share how they settle their form. A counted container goes typed
// when every item (for an object, every member value) uses one strategy: `type_runner` holds
// the first item's runner while that stays true, and null once it does not.
template <typename Context>
void note_item_strategy(Context *context, qels_writer_prmtv_runner *item) noexcept {
  if (context->count_runner == nullptr) return;
  if (context->length == 1)
    context->type_runner = item;
  else if (context->type_runner != nullptr && item->strategy != context->type_runner->strategy)
    context->type_runner = nullptr;
}

// Sets the finished runner's lengths from its form and its items' lengths (keys included);
// false when the encoding or the listing would not fit in 32 bits.
template <typename Context>
bool settle_container_lengths(qels_writer_prmtv_runner *r, Context *context, bool is_object,
                              std::uint32_t length, std::uint64_t items_write,
                              std::uint64_t items_print, std::uint32_t indent) noexcept {
  const container_form form = context->count_runner == nullptr  ? container_form::plain
                              : context->type_runner == nullptr ? container_form::counted
                                                                : container_form::typed;
  const std::uint64_t length_write = container_write_length(form, length, items_write);
  const print_length printed = container_print_length(form, is_object, length, items_print, indent);
  if (length_write > kLengthLimit || printed.length > kLengthLimit) return false;
  r->length_write = static_cast<std::uint32_t>(length_write);
  r->length_print = static_cast<std::uint32_t>(printed.length);
  context->multiline = printed.multiline ? 1 : 0;
  return true;
}

}  // namespace qels::internal::writer

#endif
