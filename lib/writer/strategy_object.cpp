// The object write strategy and the operations of its runners: the container strategy
// (strategy_container.hpp) over object members, each key written as a string without its S
// marker before the member's value.

#include <cstdint>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/prmtv_record.hpp"
#include "internal/wire.hpp"
#include "qelsc/glue.h"
#include "qelsc/prmtv.h"
#include "qelsc/prmtv_text.h"
#include "qelsc/writer.h"
#include "writer/strategy_container.hpp"
#include "writer/walk.hpp"

namespace {

using namespace qels::internal;
using namespace qels::internal::writer;

// Keys up to this many bytes are copied on the stack instead of into an allocated block.
constexpr std::uint32_t kShortKey = 64;

struct object_kind {
  static constexpr qels_prmtv_type type = QELS_TYPE_OBJECT;
  static constexpr char end_marker = marker_object_end;
  using context = qels_writer_prmtv_write_strategy_context_object;
  using record = prmtv_object_record;
  using walk = glue_dict_walk;
  // Every member has a key, written as a string without its S marker before the value.
  static constexpr bool keyed = true;
  static qels_writer_prmtv_runner **&value_runners(context *c) noexcept { return c->value_runners; }
  // The count's runner is made at indentation 0 whatever the object's own.
  static std::uint32_t count_indent(std::uint32_t) noexcept { return 0; }
  // Free releases an upgraded copy before the count's runner.
  static constexpr bool releases_copy_first = true;
  static constexpr strategy_names names{
      qels_writer_prmtv_write_strategy_object, qels_writer_prmtv_runner_write_object,
      qels_writer_prmtv_runner_print_object, qels_writer_prmtv_runner_free_object};

  // The string value of the walk's current key and its runner; QELS_ERROR (nothing kept) when
  // the key is too long for a 32-bit listing. Not inlined, so that the key's copy takes no
  // stack at every level of a deeply nested value.
  [[gnu::noinline]] static qels_result make_key_runner(qels_writer *writer, walk &members,
                                                       qels_writer_prmtv_runner **out) noexcept {
    qels_library *lib = writer->lib;
    const std::uint32_t key_length = members.key_length();
    char short_key[kShortKey];
    char *key =
        key_length <= kShortKey ? short_key : static_cast<char *>(alloc_bytes(lib, key_length));
    members.key(key);
    qels_prmtv *key_value = nullptr;
    must(qels_prmtv_str(lib, key_length, key, &key_value));
    if (key != short_key) free_block(lib, key);
    if (qels_writer_prmtv_write_strategy_str(writer, key_value, 0, out) != QELS_OK) {
      must(qels_prmtv_free(&key_value));
      return QELS_ERROR;
    }
    return QELS_OK;
  }
};

using object_strategy = container_strategy<object_kind>;

}  // namespace

qels_result qels::internal::writer::make_object_runner(qels_writer *writer, const qels_prmtv *value,
                                                       std::uint32_t indent, std::uint32_t depth,
                                                       qels_writer_prmtv_runner **out) noexcept {
  return object_strategy::make(writer, value, indent, depth, out);
}

extern "C" {

QELS_API qels_result qels_writer_prmtv_write_strategy_object(qels_writer *writer,
                                                             const qels_prmtv *prmtv,
                                                             uint32_t indent,
                                                             qels_writer_prmtv_runner **out) {
  return object_strategy::make(writer, prmtv, indent, 1, out);
}

QELS_API void qels_writer_prmtv_runner_write_object(qels_writer_prmtv_runner *runner,
                                                    uint8_t *out) {
  object_strategy::write(runner, out);
}

QELS_API void qels_writer_prmtv_runner_print_object(qels_writer_prmtv_runner *runner, char *out) {
  object_strategy::print(runner, out);
}

QELS_API void qels_writer_prmtv_runner_free_object(qels_writer_prmtv_runner *runner) {
  object_strategy::release(runner);
}

}  // extern "C"
