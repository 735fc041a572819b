// Item delivery against itself and against whole values. Every input is parsed with item
// delivery whole and in chunks of a size the input chooses: both runs must deliver the same
// items with the same paths, and report the same values and errors. Without an item budget
// the stream is parsed a third time without delivery, and the delivered items, put back at
// their paths into what reached `parsed`, must give exactly its values and errors.
//
// Input layout:
//   byte 0  the delivery depth, 1 + its low two bits; the chunk size, 1 + its top six bits
//   byte 1  limit of container length (0: kContainerCeiling, see parser_fuzzer.cpp)
//   byte 2  limit of nesting (0: none)
//   byte 3  the item budget 4^n from its low three bits n (0: none); bit 3 (0x08) accepts int64
//           lengths; bit 4 (0x10) uses an arena context
//   rest    the UBJSON stream

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "budget_library.hpp"
#include "qelsc/qelsc.h"
#include "round_trip.hpp"

namespace {

using qels_fuzz::check;
using qels_fuzz::DeliveredItem;
using qels_fuzz::ItemStep;
using qels_fuzz::ParseRun;

constexpr std::uint32_t kContainerCeiling = 1024;
constexpr std::size_t kHeaderLength = 4;

struct Input {
  qels_parser_settings settings{};
  std::size_t chunk = 1;
  bool arena = false;
  const std::uint8_t *stream = nullptr;
  std::size_t stream_length = 0;
};

bool read_input(const std::uint8_t *data, std::size_t size, Input &input) {
  if (size < kHeaderLength) return false;
  qels_parser_settings &settings = input.settings;
  settings.item_depth = 1 + (data[0] & 0x03u);
  input.chunk = 1 + (data[0] >> 2);
  settings.limit_container_length = data[1] == 0 ? kContainerCeiling : data[1];
  settings.limit_recursion_level = data[2];
  const unsigned budget = data[3] & 0x07u;
  settings.limit_total_items = budget == 0 ? 0 : std::uint32_t{1} << (2 * budget);
  settings.accept_int64_lengths = (data[3] & 0x08u) != 0 ? QELS_TRUE : QELS_FALSE;
  input.arena = (data[3] & 0x10u) != 0;
  input.stream = data + kHeaderLength;
  input.stream_length = size - kHeaderLength;
  return true;
}

bool equal(const qels_prmtv *a, const qels_prmtv *b) {
  int same = 0;
  return qels_prmtv_equal(a, b, &same) == QELS_OK && same == 1;
}

void check_same_items(const ParseRun &whole, const ParseRun &chunked) {
  qels_fuzz::check_same_runs(whole, chunked);
  check(whole.items.size() == chunked.items.size(), "the two runs deliver different items");
  for (std::size_t i = 0; i < whole.items.size(); ++i) {
    const DeliveredItem &a = whole.items[i];
    const DeliveredItem &b = chunked.items[i];
    check(a.path == b.path && a.top_values == b.top_values, "the two runs differ in a path");
    check(equal(a.value, b.value), "the two runs differ in an item");
  }
}

// The container a path leads to below `top`, its last step excepted; null where the path
// meets something else. A key of an object seen with two positions of arrival was given
// twice, and the remaining member is the last one: `ambiguous` is then set. (A key given twice
// whose last value holds no delivered items shows only as a path that leads elsewhere.)
qels_prmtv *container_at(qels_prmtv *top, const std::vector<ItemStep> &path,
                         std::map<std::pair<const qels_prmtv *, std::string>, std::uint32_t> &seen,
                         bool &ambiguous) {
  qels_prmtv *container = top;
  for (std::size_t level = 0; level + 1 < path.size() && container != nullptr; ++level) {
    const ItemStep &step = path[level];
    qels_prmtv *next = nullptr;
    if (step.in_object) {
      const auto [at, fresh] = seen.emplace(std::make_pair(container, step.key), step.index);
      if (!fresh && at->second != step.index) ambiguous = true;
      if (qels_prmtv_object_get(container, static_cast<std::uint32_t>(step.key.size()),
                                step.key.data(), &next) != QELS_OK)
        next = nullptr;
    } else if (qels_prmtv_array_get_at(container, step.index, &next) != QELS_OK) {
      next = nullptr;
    }
    container = next;
  }
  return container;
}

// Puts every delivered item of the complete values back where its path says; false when a
// repeated key makes that ambiguous, or a path leads to what is not its container (which only
// a repeated key can cause; the runs in chunks check the paths themselves). The items put
// back belong to their containers then.
bool put_back(ParseRun &delivered) {
  std::map<std::pair<const qels_prmtv *, std::string>, std::uint32_t> seen;
  bool ambiguous = false;
  for (DeliveredItem &item : delivered.items) {
    if (item.top_values >= delivered.values.size()) continue;  // its value failed
    qels_prmtv *container =
        container_at(delivered.values[item.top_values], item.path, seen, ambiguous);
    if (ambiguous || container == nullptr) return false;
    const ItemStep &last = item.path.back();
    qels_bool is_object = QELS_FALSE;
    std::uint32_t length = 0;
    if (qels_prmtv_is_object(container, &is_object) != QELS_OK ||
        (is_object == QELS_TRUE) != last.in_object ||
        (!last.in_object &&
         (qels_prmtv_array_get_length(container, &length) != QELS_OK || length != last.index)))
      return false;
    if (last.in_object) {
      check(qels_prmtv_object_set(container, static_cast<std::uint32_t>(last.key.size()),
                                  last.key.data(), item.value) == QELS_OK,
            "an item that its object does not take back");
    } else {
      check(qels_prmtv_array_add_last(container, item.value) == QELS_OK,
            "an item that its array does not take back");
    }
    item.value = nullptr;
  }
  return true;
}

void check_against_whole_values(ParseRun &delivered, const ParseRun &whole) {
  check(delivered.failed == whole.failed && delivered.errors == whole.errors,
        "delivery changes the errors");
  check(delivered.values.size() == whole.values.size(), "delivery changes the values parsed");
  if (!put_back(delivered)) return;
  for (std::size_t i = 0; i < whole.values.size(); ++i)
    check(equal(delivered.values[i], whole.values[i]), "the items put back differ from the value");
}

std::vector<std::size_t> chunk_cuts(std::size_t length, std::size_t chunk) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = chunk; at < length; at += chunk) cuts.push_back(at);
  return cuts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input input;
  if (!read_input(data, size, input) || input.stream_length > UINT32_MAX) return 0;
  {
    const qels_fuzz::ArenaForInput context(input.arena);
    qels_library *lib = qels_fuzz::budget_library();
    ParseRun whole;
    ParseRun chunked;
    qels_fuzz::parse(lib, &input.settings, input.stream, input.stream_length, {}, whole);
    qels_fuzz::parse(lib, &input.settings, input.stream, input.stream_length,
                     chunk_cuts(input.stream_length, input.chunk), chunked);
    check_same_items(whole, chunked);
    if (input.settings.limit_total_items == 0) {
      qels_parser_settings undelivered = input.settings;
      undelivered.item_depth = 0;
      ParseRun values;
      qels_fuzz::parse(lib, &undelivered, input.stream, input.stream_length, {}, values);
      check_against_whole_values(whole, values);
    }
  }
  check(qels_fuzz::outstanding_blocks() == 0, "blocks left over after the input");
  return 0;
}
