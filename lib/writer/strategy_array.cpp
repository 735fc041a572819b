// The array write strategy and the operations of its runners: the container strategy
// (strategy_container.hpp) over array items.

#include <cstdint>

#include "internal/prmtv_record.hpp"
#include "internal/wire.hpp"
#include "qelsc/glue.h"
#include "qelsc/prmtv.h"
#include "qelsc/writer.h"
#include "writer/strategy_container.hpp"
#include "writer/walk.hpp"

namespace {

using namespace qels::internal;
using namespace qels::internal::writer;

struct array_kind {
  static constexpr qels_prmtv_type type = QELS_TYPE_ARRAY;
  static constexpr char end_marker = marker_array_end;
  using context = qels_writer_prmtv_write_strategy_context_array;
  using record = prmtv_array_record;
  using walk = glue_array_walk;
  // Items have no keys; the context keeps their runners as item_runners.
  static constexpr bool keyed = false;
  static qels_writer_prmtv_runner **&value_runners(context *c) noexcept { return c->item_runners; }
  // The count is listed on the array's line, at the array's indentation.
  static std::uint32_t count_indent(std::uint32_t indent) noexcept { return indent; }
  // Free releases the count's runner before an upgraded copy.
  static constexpr bool releases_copy_first = false;
  static constexpr strategy_names names{
      qels_writer_prmtv_write_strategy_array, qels_writer_prmtv_runner_write_array,
      qels_writer_prmtv_runner_print_array, qels_writer_prmtv_runner_free_array};
};

using array_strategy = container_strategy<array_kind>;

}  // namespace

qels_result qels::internal::writer::make_array_runner(qels_writer *writer, const qels_prmtv *value,
                                                      std::uint32_t indent, std::uint32_t depth,
                                                      qels_writer_prmtv_runner **out) noexcept {
  return array_strategy::make(writer, value, indent, depth, out);
}

extern "C" {

QELS_API qels_result qels_writer_prmtv_write_strategy_array(qels_writer *writer,
                                                            const qels_prmtv *prmtv,
                                                            uint32_t indent,
                                                            qels_writer_prmtv_runner **out) {
  return array_strategy::make(writer, prmtv, indent, 1, out);
}

QELS_API void qels_writer_prmtv_runner_write_array(qels_writer_prmtv_runner *runner, uint8_t *out) {
  array_strategy::write(runner, out);
}

QELS_API void qels_writer_prmtv_runner_print_array(qels_writer_prmtv_runner *runner, char *out) {
  array_strategy::print(runner, out);
}

QELS_API void qels_writer_prmtv_runner_free_array(qels_writer_prmtv_runner *runner) {
  array_strategy::release(runner);
}

}  // extern "C"
