#ifndef QELSC_WRITER_RUNNER_HPP
#define QELSC_WRITER_RUNNER_HPP

// Private entry points of the runner tree. Container strategies make the runners of their
// items through find_item_runner, which carries the nesting depth down the tree so that a
// value nested deeper than QELS_WRITER_MAX_DEPTH is refused instead of exhausting the stack.
// It picks the same strategy as qels_writer_prmtv_find_best_write_strategy would.

#include <cstdint>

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

// The exported functions that make up one strategy, stored into each runner it makes.
struct strategy_names {
  qels_writer_prmtv_write_strategy strategy;
  void (*write)(qels_writer_prmtv_runner *runner, std::uint8_t *out);
  void (*print)(qels_writer_prmtv_runner *runner, char *out);
  void (*free)(qels_writer_prmtv_runner *runner);
};

}  // namespace qels::internal::writer

#endif
