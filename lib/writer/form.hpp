#ifndef QELSC_WRITER_FORM_HPP
#define QELSC_WRITER_FORM_HPP

// The rule that gives a container its form, the header that shows the form, and the exact
// lengths of the three forms, told once for the runner tree, the plan and the one-walk writer:
//
//   plain    the opening marker, the items each with its marker, the closing marker
//   counted  the opening marker, # and the count, the items each with its marker
//   typed    the opening marker, $ and the marker that all items share, # and the count, the
//            items without their marker
//
// The listing shows the same header tokens and closes all three forms.

#include <cstdint>

#include "internal/wire.hpp"
#include "qelsc/prmtv.h"
#include "qelsc/writer.h"
#include "writer/format.hpp"

namespace qels::internal::writer {

enum class container_form : std::uint8_t { plain, counted, typed };

// A container's form and, when typed, the marker that every item shares.
struct container_header {
  container_form form;
  char item_marker;

  constexpr bool typed() const noexcept { return form == container_form::typed; }
  constexpr bool counted() const noexcept { return form != container_form::plain; }
};

// The smallest item count at which a container is written counted: the value of the exported
// qels_writer_prmtv_write_strategy_array_threshold, known here at compile time.
inline constexpr std::uint32_t kCountedFrom = 3;

// Whether a container of `count` items writes its count: from the threshold on.
inline bool counts_items(std::uint32_t count) noexcept { return count >= kCountedFrom; }

// The form of a container of `count` items. Below the threshold it is plain. From it on it is
// typed when an integer upgrade widens every item to `widen_to` (QELS_TYPE_NULL: none does),
// or when `shared_marker()` names the marker that every item has; else counted.
// shared_marker() returns 0 for items of more than one type, and is asked only when its answer
// decides, so that a caller may look at the items only then.
template <typename SharedMarker>
[[gnu::always_inline]] inline container_header decide_form(std::uint32_t count,
                                                           qels_prmtv_type widen_to,
                                                           SharedMarker shared_marker) noexcept {
  if (!counts_items(count)) return {container_form::plain, 0};
  if (widen_to != QELS_TYPE_NULL) return {container_form::typed, marker_of(widen_to)};
  const char marker = shared_marker();
  if (marker == 0) return {container_form::counted, 0};
  return {container_form::typed, marker};
}

// What follows a container's opening marker before its items, into any sink (the bytes, the
// listing [$][i][#][U][3], or a runner's output) at `at`; returns the place after it. In the
// typed form $ and the marker that every item then leaves out, in the counted and typed forms
// # and the count. `count` is what the sink writes a count from: the number itself or the
// runner of its value. The two parts are independent, as they are in a runner (its type and
// count runners).
template <typename Sink, typename Count>
[[gnu::always_inline]] inline typename Sink::position put_container_header(
    Sink &sink, typename Sink::position at, bool typed, char item_marker, bool counted,
    Count count) noexcept {
  if (typed) at = sink.marker(sink.marker(at, marker_type), item_marker);
  if (counted) at = sink.count(sink.marker(at, marker_count), count);
  return at;
}

template <typename Sink, typename Count>
[[gnu::always_inline]] inline typename Sink::position put_container_header(
    Sink &sink, typename Sink::position at, container_header header, Count count) noexcept {
  return put_container_header(sink, at, header.typed(), header.item_marker, header.counted(),
                              count);
}

// Bytes after the opening marker. `items` is the sum of the item payloads (for objects, keys
// included); the plain and counted forms add one marker per item.
inline constexpr std::uint64_t container_write_length(container_form form, std::uint64_t count,
                                                      std::uint64_t items) noexcept {
  switch (form) {
    case container_form::plain:
      return count + items + 1;  // item markers, closing marker
    case container_form::counted:
      return uint_form_of(count).width + items + count + 2;  // #, count marker
    default:
      return items + uint_form_of(count).width + 4;  // $, item marker, #, count marker
  }
}

struct print_length {
  std::uint64_t length;
  bool multiline;
};

// Characters after the marker token, and whether every item goes on a line of its own.
// `items` is the sum of the item listings (for objects, keys included); `indent` the
// container's own indentation.
inline constexpr print_length container_print_length(container_form form, bool is_object,
                                                     std::uint64_t count, std::uint64_t items,
                                                     std::uint64_t indent) noexcept {
  // A line break and indent + 4 spaces before every item, a line break and indent spaces
  // before the closing token.
  const std::uint64_t lines = count + items + count * (indent + 4) + indent + 1;
  switch (form) {
    case container_form::plain:
      if (count == 0) return {3, false};
      return {3 + 3 * count + lines, true};
    case container_form::counted:
      return {uint_tokens_length(count) + 6 + 3 * count + lines, true};
    default: {
      // Typed arrays whose items all have an empty listing stay on one line; object items
      // always have their key.
      const bool multiline = count > 0 && (is_object || items > 0);
      return {uint_tokens_length(count) + 12 + (multiline ? lines : 0), multiline};
    }
  }
}

}  // namespace qels::internal::writer

#endif
