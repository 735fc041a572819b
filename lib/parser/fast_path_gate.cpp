// The one gate between the parse loop's byte-wise path and its fast paths.
//
// Which path runs when. With the debug log on, every byte goes to the current processor's
// read_char: the byte-wise path, which is the reference for everything a caller sees. With it
// off (fast_paths_open), the parse loop offers the bytes of the call to take_fast first, and
// take_fast asks fast_path_for, the only place that decides, about the current processor. The
// answer comes from the kind tag that the library's own processor blocks carry (processor_kind
// in parser/processor_kinds.hpp); a processor of any other make always gets its bytes one by
// one. Under the byte limit, a fast path takes no byte past the one the limit falls on, so the
// limit refuses the same byte as byte by byte.
//   - A string or number processor with its length known takes a run of text bytes, a
//     multi-byte scalar processor a run of payload bytes: never the last byte, so that the
//     processor itself completes the value.
//   - A selection of a value for the asking processor (a top-level value, a length or count)
//     is read in one pass from its marker on: scalars, texts, arrays and objects.
//   - The processor of the next number of a packed array, before its first byte, goes on
//     with the array (and the containers around it) in one pass, as a selection of the next
//     item does.
//   - A selection of the next item, key or member value of an array or object processor of
//     the library goes on with that container, and with every container of the library's
//     processors around it that waits for it, in one pass from that item on. So after a value
//     that the byte-wise path had to take (cut by the end of a call, or refused by a limit),
//     the one pass resumes at every open level at once.
//   - Under item delivery (item_delivery.hpp) the one pass goes on only with containers at the
//     delivery depth or deeper: the containers above are left to the processors, which
//     deliver. An item of a delivering container is read in one pass on its own, from its
//     marker, and handed to the container. A value above the delivery depth (a top-level value,
//     a member's value) is read in one pass only without the byte limit, delivering the items
//     of its containers at that depth itself.
//
// Each fast path ends where the byte-wise path would be after the same bytes, so the two
// can take turns at any byte: whole_value.cpp tells what the one pass guarantees for that.

#include <algorithm>
#include <cstdint>

#include "internal/prmtv_container.hpp"
#include "parser/fast_paths.hpp"
#include "parser/item_delivery.hpp"
#include "parser/limits.hpp"
#include "parser/processor_kinds.hpp"
#include "parser/processor_states.hpp"
#include "qelsc/parser.h"
#include "qelsc/processor.h"

namespace qels::internal {
namespace {

// Which fast path may take over the current processor.
enum class fast_path : std::uint8_t {
  none,            // the byte goes to the processor's read_char
  text_run,        // a run of the bytes of a text
  payload_run,     // a run of the payload bytes of a multi-byte scalar
  read_value,      // the value whose marker comes next, for the processor that asked for it
  resume,          // the containers of the processors from `outermost` in, from their next item
  delivering_key,  // the key of a member of an object that delivers its members
};

struct fast_path_plan {
  fast_path path;
  qels_processor *outermost;  // for resume
};

// The outermost of the containers that the library's own array and object processors are
// reading, each an item (or member value) of the next, from `innermost` out: one pass goes on
// with all of them, so that the byte-wise path keeps only the items it must see for itself.
qels_processor *outermost_container(qels_processor *innermost) noexcept {
  qels_processor *outermost = innermost;
  for (qels_processor *parent = outermost->parent; parent != nullptr; parent = parent->parent) {
    const processor_kind kind = kind_of(parent);
    if (kind != processor_kind::array &&
        (kind != processor_kind::object || state_of<object_state>(parent)->state != expects_value))
      break;
    outermost = parent;
  }
  return outermost;
}

// Whether `current` is the processor of the next number of a packed array that has not read a
// byte yet: one that the array's processor made from one of the library's own number
// factories. The one pass then goes on with the array from that number, which the processor
// would otherwise read alone, and every number after it the same way.
bool starts_packed_number(const qels_processor *current, qels_processor *asking) noexcept {
  if (asking == nullptr || kind_of(asking) != processor_kind::array) return false;
  const array_state *array = state_of<array_state>(asking);
  if (array->has_type == 0 || array->array == nullptr || packed_state_of(array->array) == nullptr)
    return false;
  const qels_processor_create_f create = array->type_factory->create;
  if (create == qels_processor_int8 || create == qels_processor_uint8)
    return current->free == record_free_f(current->parser->lib);  // a bare processor
  const bool numbers = create == qels_processor_int16 || create == qels_processor_int32 ||
                       create == qels_processor_int64 || create == qels_processor_float32 ||
                       create == qels_processor_float64;
  return numbers && kind_of(current) == processor_kind::payload &&
         state_of<longint_payload>(const_cast<qels_processor *>(current))->head.received == 0;
}

// The one gate between the byte-wise path and the fast ones: may a fast path take over the
// current processor, and from where does one pass go on.
fast_path_plan fast_path_for(qels_processor *current) noexcept {
  qels_processor *asking = current->parent;
  if (starts_packed_number(current, asking))
    return {fast_path::resume, outermost_container(asking)};
  switch (kind_of(current)) {
    case processor_kind::text:
      return {fast_path::text_run, nullptr};
    case processor_kind::payload:
      return {fast_path::payload_run, nullptr};
    case processor_kind::selects_value:
      // The value of a member of a plain object goes on with the object.
      if (kind_of(asking) == processor_kind::object) {
        const object_state *state = state_of<object_state>(asking);
        if (state->state == expects_value && state->has_type == 0)
          return {fast_path::resume, outermost_container(asking)};
      }
      return {fast_path::read_value, nullptr};
    case processor_kind::selects_item:
      if (kind_of(asking) == processor_kind::array)
        return {fast_path::resume, outermost_container(asking)};
      return {fast_path::none, nullptr};
    case processor_kind::selects_key:
      if (kind_of(asking) == processor_kind::object &&
          state_of<object_state>(asking)->state == expects_key_length)
        return {fast_path::resume, outermost_container(asking)};
      return {fast_path::none, nullptr};
    default:
      return {fast_path::none, nullptr};
  }
}

// The plan under item delivery at `depth`. The one pass must not take in a value at the
// delivery depth, so it reads no value above that depth and adopts no container above it; a
// value at that depth it reads whole, and hands it to the processor that delivers it.
fast_path_plan within_delivery(fast_path_plan plan, qels_processor *current,
                               std::uint32_t depth) noexcept {
  qels_processor *asking = current->parent;
  const bool delivers_in_pass = !bytes_counted(asking->parser->settings);
  if (plan.path == fast_path::read_value) {
    const bool is_length = reinterpret_cast<const selection_record *>(current)->list != list_top;
    return is_length || delivers_in_pass || depth_asked_by(asking) >= depth
               ? plan
               : fast_path_plan{fast_path::none, nullptr};
  }
  if (plan.path != fast_path::resume) return plan;
  const std::uint32_t item_depth = depth_asked_by(asking);
  if (item_depth > depth) {
    // The containers from `asking` out whose items lie deeper than the delivery depth.
    qels_processor *outermost = asking;
    for (std::uint32_t level = item_depth - 1; level > depth && outermost != plan.outermost;
         --level)
      outermost = outermost->parent;
    return {fast_path::resume, outermost};
  }
  // A member's value above the delivery depth: its marker was counted at its key.
  if (item_depth < depth)
    return delivers_in_pass && kind_of(current) == processor_kind::selects_value
               ? fast_path_plan{fast_path::read_value, nullptr}
               : fast_path_plan{fast_path::none, nullptr};
  if (kind_of(current) == processor_kind::selects_key) return {fast_path::delivering_key, nullptr};
  // The next item or member value of the delivering container, whose marker a plain array
  // admits only below the container-length limit (its budget is the item's own).
  if (kind_of(asking) == processor_kind::array) {
    const array_state *state = state_of<array_state>(asking);
    if (state->has_length == 0 && container_full(asking->parser, state->count))
      return {fast_path::none, nullptr};
  }
  return {fast_path::read_value, nullptr};
}

}  // namespace

std::uint32_t take_fast(qels_processor *processor, const std::uint8_t *bytes,
                        std::uint32_t available) noexcept {
  qels_parser *parser = processor->parser;
  fast_path_plan plan = fast_path_for(processor);
  if (const std::uint32_t depth = delivery_depth(parser); depth != 0)
    plan = within_delivery(plan, processor, depth);
  if (plan.path == fast_path::none) return 0;
  const bool counted = bytes_counted(parser->settings);
  const std::uint32_t budget = counted ? std::min(available, bytes_up_to_limit(parser)) : available;
  std::uint32_t taken = 0;
  switch (plan.path) {
    case fast_path::none:
      return 0;
    case fast_path::text_run:
      taken = take_text_run(processor, bytes, budget);
      break;
    case fast_path::payload_run:
      taken = take_payload_run(processor, bytes, budget);
      break;
    case fast_path::read_value:
      return read_in_one_pass(processor, nullptr, bytes, budget, counted);
    case fast_path::resume:
      return read_in_one_pass(processor, plan.outermost, bytes, budget, counted);
    case fast_path::delivering_key:
      return take_delivering_key(processor, bytes, budget, counted);
  }
  if (counted && taken != 0) parser->bytes_since_last_callback += taken - 1;
  return taken;
}

}  // namespace qels::internal
