#ifndef QELSC_WRITER_STRATEGY_CONTAINER_HPP
#define QELSC_WRITER_STRATEGY_CONTAINER_HPP

// The array and object write strategies are one strategy over two kinds of container; this is
// the reference that the walks behind qels_writer_write and qels_writer_print reproduce. A
// container's runner offers the container to the integer upgrades, makes the count's runner
// when the container is long enough, makes the runners of its members in one walk while it
// notes whether all share one strategy, settles the form (form.hpp) and the exact lengths, and
// writes, lists and releases them all.
//
// The kind (array_kind in strategy_array.cpp, object_kind in strategy_object.cpp) names what
// really differs:
//   type, end_marker              the value type and the marker that closes the plain form
//   context, record               the runner's private record, the value's record
//   walk                          how the written container yields its members (walk.hpp)
//   keyed                         whether each member has a key, listed before its value
//   make_key_runner(writer, walk, out)  (keyed kinds) the runner of the walk's current key
//   value_runners(context)        the table of the members' runners (values, for objects)
//   count_indent(indent)          the indentation of the count's runner
//   releases_copy_first           the order in which free releases an upgraded copy and the
//                                 count's runner (each kind keeps its own: free_f sees it)
//   names                         the exported functions, stored into every runner

#include <cstdint>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/prmtv_record.hpp"
#include "internal/wire.hpp"
#include "qelsc/prmtv.h"
#include "qelsc/writer.h"
#include "writer/form.hpp"
#include "writer/runner.hpp"
#include "writer/sinks.hpp"
#include "writer/walk.hpp"

namespace qels::internal::writer {

template <typename Kind>
class container_strategy {
 public:
  using runner = qels_writer_prmtv_runner;
  using context = typename Kind::context;

  // The runner of `value` at `indent`, nested `depth` containers deep; QELS_ERROR (nothing
  // kept) for a value of another type, too deep a nesting, a member that no strategy accepts,
  // a container that yields fewer members than it counts, or lengths beyond 32 bits.
  static qels_result make(qels_writer *writer, const qels_prmtv *value, std::uint32_t indent,
                          std::uint32_t depth, runner **out) noexcept {
    if (writer == nullptr || value == nullptr || out == nullptr || raw_type(value) != Kind::type)
      return QELS_ERROR;
    if (depth > QELS_WRITER_MAX_DEPTH) return QELS_ERROR;

    const std::uint32_t length = container_length(value);
    runner *r = new_runner(writer, value, indent, length);
    context *c = context_of(r);
    runner **values = Kind::value_runners(c);

    // Until the walk is done, c->length counts the members that free must release. The walk
    // and its out-parameters share one record: under AddressSanitizer every local whose
    // address is taken costs stack of its own, at every level of nesting.
    struct walk_record {
      typename Kind::walk walk;
      runner *key_runner;
      runner *value_runner;
    };
    std::uint64_t members_write = 0;
    std::uint64_t members_print = 0;
    bool refused = false;
    bool alike = true;  // every member value has the strategy of the first
    {
      walk_record w{typename Kind::walk(record_of<typename Kind::record>(r->prmtv)->glue), nullptr,
                    nullptr};
      while (c->length < length && w.walk.next()) {
        if constexpr (Kind::keyed) {
          if (Kind::make_key_runner(writer, w.walk, &w.key_runner) != QELS_OK) {
            refused = true;
            break;
          }
        }
        if (find_item_runner(writer, w.walk.value(), indent + 4, depth + 1, &w.value_runner) !=
            QELS_OK) {
          if constexpr (Kind::keyed) {
            // The key's runner, then its string value (free releases them the other way).
            auto *key_value = const_cast<qels_prmtv *>(w.key_runner->prmtv);
            w.key_runner->free(w.key_runner);
            must(qels_prmtv_free(&key_value));
          }
          refused = true;
          break;
        }
        runner *member = w.value_runner;
        if constexpr (Kind::keyed) {
          c->key_runners[c->length] = w.key_runner;
          members_write += w.key_runner->length_write;
          members_print += w.key_runner->length_print;
        }
        values[c->length++] = member;
        members_write += member->length_write;
        members_print += member->length_print;
        if (members_write > kLengthLimit || members_print > kLengthLimit) {
          refused = true;
          break;
        }
        alike = alike && member->strategy == values[0]->strategy;
      }
    }
    // A container that yields fewer members than it counts cannot be written consistently.
    if (refused || c->length != length) return unwind(r);

    const container_header header = decide_form(
        length, QELS_TYPE_NULL, [&] { return alike ? values[0]->marker : static_cast<char>(0); });
    if (header.typed()) c->type_runner = values[0];
    const std::uint64_t length_write = container_write_length(header.form, length, members_write);
    const print_length printed =
        container_print_length(header.form, Kind::keyed, length, members_print, indent);
    if (length_write > kLengthLimit || printed.length > kLengthLimit) return unwind(r);
    r->length_write = static_cast<std::uint32_t>(length_write);
    r->length_print = static_cast<std::uint32_t>(printed.length);
    c->multiline = printed.multiline ? 1 : 0;
    *out = r;
    return QELS_OK;
  }

  static void write(runner *r, std::uint8_t *out) noexcept {
    byte_sink<fixed_bytes> sink;
    run(r, sink, out);
  }

  static void print(runner *r, char *out) noexcept {
    listing_sink sink(nullptr);  // runners list their own numbers
    run(r, sink, out);
  }

  static void release(runner *r) noexcept {
    context *c = context_of(r);
    runner **values = Kind::value_runners(c);
    for (std::uint32_t i = 0; i < c->length; ++i) {
      if constexpr (Kind::keyed) release_key(c->key_runners[i]);
      values[i]->free(values[i]);
    }
    if constexpr (Kind::releases_copy_first) {
      release_copy(r);
      release_count_runner(c);
    } else {
      release_count_runner(c);
      release_copy(r);
    }
    if (c->count_prmtv != nullptr) must(qels_prmtv_free(&c->count_prmtv));
    qels_library *lib = r->lib;
    if constexpr (Kind::keyed) free_block(lib, c->key_runners);
    free_block(lib, values);
    free_block(lib, c);
    free_block(lib, r);
  }

 private:
  static context *context_of(const runner *r) noexcept {
    return static_cast<context *>(r->userdata);
  }

  // The runner with its context and tables, the upgraded copy if there is one, and the count,
  // before any member. Kept out of make so that its locals do not take stack at every level of
  // a deeply nested value.
  [[gnu::noinline]] static runner *new_runner(qels_writer *writer, const qels_prmtv *value,
                                              std::uint32_t indent, std::uint32_t length) noexcept {
    qels_library *lib = writer->lib;
    runner *r = alloc_one<runner>(lib);
    auto *c = alloc_one<context>(lib);
    // Never blocks of zero bytes: an alloc_f need not hand those out.
    const std::uint32_t slots = length == 0 ? 1 : length;
    if constexpr (Kind::keyed) c->key_runners = alloc_array<runner *>(lib, slots);
    Kind::value_runners(c) = alloc_array<runner *>(lib, slots);
    *r = runner{c,
                lib,
                Kind::names.strategy,
                value,
                indent,
                0,
                0,
                marker_of(Kind::type),
                Kind::names.write,
                Kind::names.print,
                Kind::names.free};

    qels_prmtv *copy = nullptr;
    if (qels_writer_prmtv_try_upgrade(value, &copy) == QELS_OK) {
      r->prmtv = copy;
      c->was_upgraded = 1;
    }
    if (counts_items(length)) {
      must(qels_prmtv_uint(lib, length, &c->count_prmtv));
      must(qels_writer_prmtv_find_best_write_strategy(
          writer, c->count_prmtv, Kind::count_indent(indent), &c->count_runner));
    }
    return r;
  }

  // Releases a runner whose construction failed part way.
  static qels_result unwind(runner *r) noexcept {
    r->free(r);
    return QELS_ERROR;
  }

  // A key's runner and the string value it writes, which the container's runner owns.
  static void release_key(runner *key) noexcept {
    auto *key_value = const_cast<qels_prmtv *>(key->prmtv);
    must(qels_prmtv_free(&key_value));
    key->free(key);
  }

  static void release_copy(runner *r) noexcept {
    if (context_of(r)->was_upgraded != 1) return;
    auto *copy = const_cast<qels_prmtv *>(r->prmtv);
    must(qels_prmtv_free(&copy));
  }

  static void release_count_runner(context *c) noexcept {
    if (c->count_runner != nullptr) c->count_runner->free(c->count_runner);
  }

  // Everything after the opening marker, as the sink takes it: the header from the count and
  // type runners, then each member (key, marker unless typed, value), then the close.
  template <typename Sink>
  [[gnu::always_inline]] static void run(runner *r, Sink &sink,
                                         typename Sink::position at) noexcept {
    context *c = context_of(r);
    const runner *type_runner = c->type_runner;
    const bool typed = type_runner != nullptr;
    const bool counted = c->count_runner != nullptr;
    at = put_container_header(sink, at, typed, typed ? type_runner->marker : '\0', counted,
                              c->count_runner);
    runner *const *values = Kind::value_runners(c);
    if (c->length > 0) {
      for (std::uint32_t i = 0; i < c->length; ++i) {
        if (c->multiline) at = sink.line_break(at, r->indent + 4);
        if constexpr (Kind::keyed) at = sink.run(at, c->key_runners[i]);
        if (!typed) at = sink.marker(at, values[i]->marker);
        at = sink.run(at, values[i]);
      }
      if (c->multiline) at = sink.line_break(at, r->indent);
    }
    sink.close(at, counted, Kind::end_marker);
  }
};

}  // namespace qels::internal::writer

#endif
