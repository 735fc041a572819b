#ifndef QELSC_WRITER_EMIT_HPP
#define QELSC_WRITER_EMIT_HPP

// The one walk that puts a value into a sink (sinks.hpp): the bytes or the listing. What it
// walks comes from a source, which tells for each container its header, its items and whether
// the listing puts them on lines of their own:
//   - the plan (plan.cpp), which has settled every container beforehand, for the listing and
//     for the bytes of any value;
//   - the one-walk writer (one_walk.cpp), which settles each container as it meets it, for
//     the bytes of a value built of the default containers.
// A source may also stop the walk: it refuses a value that is not written at all, and finds
// one unsuitable that only the plan can write. The plan does neither.
//
// A source has
//   outcome admit(value)                     may the value be written here?
//   array_view open_array(value, depth)      the header and items of an array
//   object_view open_object(value, depth)    the header of an object, and how to walk it
//   step each_member(view, at, each)         at = each(at, key_length, key, value) for every
//                                            member, as long as each writes

#include <cstdint>

#include "internal/packed_numbers.hpp"
#include "internal/prmtv_record.hpp"
#include "internal/wire.hpp"
#include "qelsc/prmtv.h"
#include "writer/form.hpp"
#include "writer/walk.hpp"

namespace qels::internal::writer {

enum class outcome : std::uint8_t {
  written,
  refused,     // no strategy accepts the value, or it nests too deep: nothing is written
  unsuitable,  // only the plan writes it exactly (the one-walk writer only)
};

// How far a piece of the walk got: the place after what it wrote, and whether it wrote all.
template <typename Position>
struct step {
  Position end;
  outcome result;
};

// What a source tells the walk of a container. `opened` is written unless the walk stops here.
struct container_view {
  outcome opened;
  container_header header;
  std::uint32_t count;
  bool multiline;  // listings only: every item on a line of its own
};

struct array_view : container_view {
  // Arrays an upgrade widens: the integer type of every item; else QELS_TYPE_NULL.
  qels_prmtv_type widen_to;
  // `count` pointers to the items.
  const void *const *items;
  // The items add nothing to the output, and the walk passes over them: a uniform array in
  // the typed form (walk.hpp), whose one item the source has checked.
  bool items_silent = false;
  // A packed array (init_packed_array) whose numbers are its items: `items` is unused.
  const packed_array_state *packed = nullptr;
};

// The walk holds its sink and its source; the place where the next piece goes travels
// through it as an argument and a result.
template <typename Sink, typename Source>
class emitter {
 public:
  using position = typename Sink::position;
  using emitted = step<position>;

  template <typename... SinkArgs>
  emitter(Source source, SinkArgs &&...sink_args) noexcept
      : sink_(static_cast<SinkArgs &&>(sink_args)...), source_(source) {}

  // A whole value at `at`, its marker first, as the entry points deliver it.
  emitted value(position at, const qels_prmtv *value) noexcept {
    return item(at, value, 0, 1, true);
  }

  Sink &sink() noexcept { return sink_; }

 private:
  // A value at `indent`, nested `depth` containers deep if it is one, with its marker in front
  // when `marked`. Inlined into the item loops, so that the many values that are not
  // containers cost no call.
  [[gnu::always_inline]] emitted item(position at, const qels_prmtv *value, std::uint32_t indent,
                                      std::uint32_t depth, bool marked) noexcept {
    const outcome admitted = source_.admit(value);
    if (admitted != outcome::written) return {at, admitted};
    const std::uint32_t type = raw_type(value);
    if (type == QELS_TYPE_ARRAY || type == QELS_TYPE_OBJECT) {
      if (marked) at = sink_.marker(at, marker_of(value->type));
      return type == QELS_TYPE_ARRAY ? array(at, value, indent, depth)
                                     : object(at, value, indent, depth);
    }
    return {sink_.scalar(at, value, marked), outcome::written};
  }

  [[gnu::noinline]] emitted array(position at, const qels_prmtv *value, std::uint32_t indent,
                                  std::uint32_t depth) noexcept {
    const array_view view = source_.open_array(value, depth);
    if (view.opened != outcome::written) return {at, view.opened};
    at = put_container_header(sink_, at, view.header, view.count);
    if (view.widen_to != QELS_TYPE_NULL) {
      for (std::uint32_t i = 0; i < view.count; ++i) {
        if (view.multiline) at = sink_.line_break(at, indent + 4);
        at = sink_.widened(at, static_cast<const qels_prmtv *>(view.items[i]), view.widen_to);
      }
    } else if (view.packed != nullptr) {
      const emitted written = packed_items(at, view, indent, depth);
      if (written.result != outcome::written) return written;
      at = written.end;
    } else if (!view.items_silent) {
      for (std::uint32_t i = 0; i < view.count; ++i) {
        if (view.multiline) at = sink_.line_break(at, indent + 4);
        const emitted written = item(at, static_cast<const qels_prmtv *>(view.items[i]), indent + 4,
                                     depth + 1, !view.header.typed());
        if (written.result != outcome::written) return written;
        at = written.end;
      }
    }
    if (view.multiline) at = sink_.line_break(at, indent);
    return {sink_.close(at, view.header.counted(), marker_array_end), outcome::written};
  }

  // The numbers of a packed array: in the typed form of the bytes in one pass over them, else
  // one by one, each as the record of its number would be written.
  emitted packed_items(position at, const array_view &view, std::uint32_t indent,
                       std::uint32_t depth) noexcept {
    const packed_array_state &packed = *view.packed;
    if constexpr (requires { sink_.numbers(at, packed.type, nullptr, 0u); }) {
      if (view.header.typed() && !view.multiline)
        return {sink_.numbers(at, packed.type, numbers_of(packed.block), view.count),
                outcome::written};
    }
    return with_number_type(packed.type, [&](auto zero) -> emitted {
      using T = decltype(zero);
      const T *numbers = static_cast<const T *>(numbers_of(packed.block));
      number_record record;
      for (std::uint32_t i = 0; i < view.count; ++i) {
        if (view.multiline) at = sink_.line_break(at, indent + 4);
        const emitted written = item(at, record.hold(packed.type, numbers[i]), indent + 4,
                                     depth + 1, !view.header.typed());
        if (written.result != outcome::written) return written;
        at = written.end;
      }
      return {at, outcome::written};
    });
  }

  [[gnu::noinline]] emitted object(position at, const qels_prmtv *value, std::uint32_t indent,
                                   std::uint32_t depth) noexcept {
    const auto view = source_.open_object(value, depth);
    if (view.opened != outcome::written) return {at, view.opened};
    at = put_container_header(sink_, at, view.header, view.count);
    const emitted walked = source_.each_member(
        view, at, member_step{this, view.multiline, !view.header.typed(), indent, depth});
    if (walked.result != outcome::written) return walked;
    at = walked.end;
    if (view.multiline) at = sink_.line_break(at, indent);
    return {sink_.close(at, view.header.counted(), marker_object_end), outcome::written};
  }

  // One member of an object: in a multiline listing its line break, then its key and its
  // value. A source calls it for every member; inlined there, as item is into the loops.
  struct member_step {
    emitter *walk;
    bool multiline;
    bool marked;
    std::uint32_t indent;
    std::uint32_t depth;

    [[gnu::always_inline]] emitted operator()(position at, std::uint32_t key_length,
                                              const char *key,
                                              const qels_prmtv *member) const noexcept {
      if (multiline) at = walk->sink_.line_break(at, indent + 4);
      return walk->item(walk->sink_.key(at, key_length, key), member, indent + 4, depth + 1,
                        marked);
    }
  };

  Sink sink_;
  Source source_;
};

}  // namespace qels::internal::writer

#endif
